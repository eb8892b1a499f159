// Loopback plumbing for the link tests: one io_context on the test thread, a
// listener on 127.0.0.1, coroutines run to completion within a bound so that a
// hang fails the test instead of stalling it, the two ends of an honest link,
// and the recorded handshake.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "pairing/noise_link.h"
#include "tests/support/test_bytes.h"

namespace uvo {
// Readable failures in gtest output.
inline void PrintTo(const PairingError& error, std::ostream* out) {
  *out << error.display();
}
}  // namespace uvo

namespace uvo::testing {

using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// The slot a started coroutine fills when it ends.
template <class T>
using Finished = std::shared_ptr<std::optional<T>>;

template <class T>
Finished<T> start(asio::io_context& io, asio::awaitable<T> operation) {
  auto slot = std::make_shared<std::optional<T>>();
  auto body = [](asio::awaitable<T> op, Finished<T> out) -> asio::awaitable<void> {
    out->emplace(co_await std::move(op));
  };
  asio::co_spawn(io, body(std::move(operation), slot), [](std::exception_ptr error) {
    if (error)
      std::rethrow_exception(error);
  });
  return slot;
}

// Runs everything started until it is all done, or fails after the bound.
inline void run_all(asio::io_context& io,
                    std::chrono::steady_clock::duration bound = std::chrono::seconds(30)) {
  io.run_for(bound);
  ASSERT_TRUE(io.stopped()) << "some side of the link never finished";
}

struct Loopback {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};

  tcp::endpoint endpoint() const { return acceptor.local_endpoint(); }

  asio::awaitable<tcp::socket> accept() {
    co_return co_await acceptor.async_accept(asio::use_awaitable);
  }

  asio::awaitable<tcp::socket> connect() {
    tcp::socket socket(io);
    co_await socket.async_connect(endpoint(), asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    co_return socket;
  }
};

// Both ends of one honest link on the loopback, each opened by the real
// handshake; a handshake that fails fails the test.
struct Link : Loopback {
  KeyPair initiator_keys = generate_keypair();
  KeyPair responder_keys = generate_keypair();

  asio::awaitable<NoiseStream> open_initiator() {
    auto initiator = NoiseInitiator::create(initiator_keys, responder_keys.public_key);
    auto stream = co_await handshake_initiator(co_await connect(), std::move(*initiator));
    EXPECT_TRUE(stream.ok()) << stream.error().display();
    co_return std::move(*stream);
  }
  asio::awaitable<NoiseStream> open_responder() {
    auto stream = co_await handshake_responder(co_await accept(), responder_keys);
    EXPECT_TRUE(stream.ok()) << stream.error().display();
    co_return std::move(*stream);
  }
};

// Raw frame helpers for hand-made peers, throwing on I/O errors.
inline asio::awaitable<void> write_raw(tcp::socket& socket, const Bytes& bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
}

inline asio::awaitable<Bytes> read_raw(tcp::socket& socket, std::size_t count) {
  Bytes bytes(count);
  co_await asio::async_read(socket, asio::buffer(bytes), asio::use_awaitable);
  co_return bytes;
}

inline Bytes framed(const Bytes& body) {
  Bytes out(2 + body.size());
  out[0] = static_cast<std::uint8_t>(body.size() >> 8);
  out[1] = static_cast<std::uint8_t>(body.size());
  std::copy(body.begin(), body.end(), out.begin() + 2);
  return out;
}

// tests/data/noise/xk_vector.txt: name, then hex, one a line.
inline std::map<std::string, Bytes> load_vector() {
  std::ifstream in(std::string(UVO_TEST_DATA_DIR) + "/noise/xk_vector.txt");
  std::map<std::string, Bytes> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    std::string name, hex;
    fields >> name >> hex;
    rows[name] = test::unhex(hex);
  }
  return rows;
}

inline Key32 as_key(const Bytes& bytes) {
  Key32 key{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
  return key;
}

}  // namespace uvo::testing

namespace uvo::testing {

// A peer made by hand on the bare handshake state, so that a test can send
// exactly the bytes it wants before, during or after an honest handshake.
struct HandPeer {
  noise::XkHandshake state;
  std::optional<noise::Transport> transport;

  static HandPeer initiator(const KeyPair& own, const Key32& responder) {
    return {noise::XkHandshake::initiator(own, responder), std::nullopt};
  }
  static HandPeer responder(const KeyPair& own) {
    return {noise::XkHandshake::responder(own), std::nullopt};
  }

  // Throws on a message that the honest peer refuses.
  asio::awaitable<void> send_message(tcp::socket& socket) {
    auto message = state.write_message({});
    if (!message)
      throw std::runtime_error(message.error());
    co_await write_raw(socket, framed(*message));
  }
  asio::awaitable<void> receive_message(tcp::socket& socket) {
    Bytes header = co_await read_raw(socket, 2);
    Bytes body = co_await read_raw(socket, (std::size_t{header[0]} << 8) | header[1]);
    auto payload = state.read_message(body);
    if (!payload)
      throw std::runtime_error(payload.error());
  }
  asio::awaitable<void> handshake(tcp::socket& socket) {
    for (int step = 0; step < 3; ++step) {
      if ((step % 2 == 0) == state.is_initiator())
        co_await send_message(socket);
      else
        co_await receive_message(socket);
    }
    transport.emplace(*state.into_transport());
  }
  Bytes seal(const Bytes& plaintext) { return *transport->send.encrypt_with_ad({}, plaintext); }
  Bytes open(const Bytes& ciphertext) {
    return *transport->receive.decrypt_with_ad({}, ciphertext);
  }
};

// Reads until the other side closes, so that nothing we sent goes unread.
inline asio::awaitable<void> drain(tcp::socket& socket) {
  std::array<std::uint8_t, 4096> sink;
  for (;;) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(sink), use_tuple);
    if (error)
      co_return;
  }
}

}  // namespace uvo::testing
