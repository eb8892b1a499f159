/*
 * Serves the benchmark's relay on the caller's io_context: the constructor binds a loopback
 * acceptor on a free port and starts an accept loop, which gives each accepted socket its own
 * coroutine that completes the Noise responder handshake, reads one frame, sends one reply and
 * ends. The loop stops once accept fails, as after stop() closes the acceptor.
 */
#include "bench/relay/in_process_relay.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "pairing/noise_link.h"
#include "relay/relay_message.h"

namespace uvo::bench {
namespace {

asio::awaitable<void> serve_one(asio::ip::tcp::socket socket, KeyPair key) {
  std::error_code ignored;
  // Disables Nagle's algorithm, so the single small reply frame is not held back.
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  auto stream = co_await handshake_responder(std::move(socket), key);
  if (!stream)
    co_return;
  auto request = co_await stream->recv_frame();
  if (!request)
    co_return;
  auto message = decode_relay_message(*request);
  // The reply stays an Error unless the frame decodes to a Deliver, which gets a DeliverResult of
  // a fixed 16 bytes.
  RelayMessage reply = RelayMessage::Error{"bad-request", "not a deliver"};
  if (message && message->get<RelayMessage::Deliver>()) {
    reply = RelayMessage::DeliverResult{Bytes(16, 0xab)};
  }
  Bytes out;
  out.reserve(256);
  encode_relay_message(reply, out);
  auto sent = co_await stream->send_frame(out);
  (void)sent;
}

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor& acceptor, const KeyPair& key) {
  for (;;) {
    auto [error, socket] =
        co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if (error)
      co_return;
    asio::co_spawn(acceptor.get_executor(), serve_one(std::move(socket), key), asio::detached);
  }
}

}  // namespace

InProcessRelay::InProcessRelay(asio::io_context& io, const KeyPair& key)
    : key_(key), acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {
  // Port 0 lets the system pick one; the endpoint read back after binding carries the real port
  // for clients.
  endpoint_ = acceptor_.local_endpoint();
  // The loop keeps references to acceptor_ and key_, so this object must outlive the io_context's
  // run.
  asio::co_spawn(io, accept_loop(acceptor_, key_), asio::detached);
}

}  // namespace uvo::bench
