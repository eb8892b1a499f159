// One largest LAN message (1,052,672 bytes encoded) sent as fragments over a
// loopback Noise link and reassembled, against the same bytes over a plain
// loopback TCP socket, in one run, the transfers taking turns. Both peers
// share one thread, as the app's tasks may. Prints the throughput of each and
// their ratio, and the raw frames alone to show what the message layer adds
// (goal: at least half the frames' rate), with the page faults of each per
// message. What remains of its cost is the received vault bytes, which the
// receiver keeps, and one copy of the message on each side; the link
// reassembles every message in one buffer, so a run of them faults in fresh
// pages only for the first.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <optional>

#include <sys/resource.h>

#include "bench/support/bench_line.h"
#include "bench/support/bench_smoke.h"
#include "pairing/lan_messages.h"
#include "pairing/noise_link.h"
#include "tests/support/lan_test_util.h"

namespace uvo {
namespace {

using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

// The three transfers take turns, a few rounds each, so that a change in the
// machine's load falls on all of them alike.
const int kTurns = bench::sized(6, 1);
const int kRoundsPerTurn = bench::sized(5, 1);
const int kRounds = kTurns * kRoundsPerTurn;

struct Sockets {
  tcp::socket client;
  tcp::socket server;
};

asio::awaitable<Sockets> connected_pair(tcp::acceptor& acceptor) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket client(executor);
  co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);
  co_return Sockets{std::move(client), std::move(server)};
}

asio::awaitable<bool> send_rounds(NoiseStream& stream, const UvoMessage& message) {
  for (int i = 0; i < kRoundsPerTurn; ++i) {
    if (!co_await send_message(stream, message))
      co_return false;
  }
  co_return true;
}

asio::awaitable<bool> recv_rounds(NoiseStream& stream, const UvoMessage& expected) {
  for (int i = 0; i < kRoundsPerTurn; ++i) {
    auto got = co_await recv_message(stream);
    if (!got || !(*got == expected))
      co_return false;
  }
  co_return true;
}

// The same fragments as raw transport frames, without the message layer.
asio::awaitable<bool> send_frames(NoiseStream& stream, const std::vector<Bytes>& frames) {
  for (int i = 0; i < kRoundsPerTurn; ++i) {
    for (const Bytes& frame : frames) {
      if (!co_await stream.send_frame(frame))
        co_return false;
    }
  }
  co_return true;
}

asio::awaitable<bool> recv_frames(NoiseStream& stream, std::size_t count) {
  for (std::size_t i = 0; i < kRoundsPerTurn * count; ++i) {
    if (!co_await stream.recv_frame())
      co_return false;
  }
  co_return true;
}

asio::awaitable<bool> write_rounds(tcp::socket& socket, const Bytes& bytes) {
  for (int i = 0; i < kRoundsPerTurn; ++i) {
    co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
  }
  co_return true;
}

asio::awaitable<bool> read_rounds(tcp::socket& socket, std::size_t size) {
  for (int i = 0; i < kRoundsPerTurn; ++i) {
    Bytes bytes(size);
    co_await asio::async_read(socket, asio::buffer(bytes), asio::use_awaitable);
  }
  co_return true;
}

long minor_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// What the turns of one transfer took together.
struct Transfer {
  double seconds = 0;
  long faults = 0;

  Transfer& operator+=(const Transfer& turn) {
    seconds += turn.seconds;
    faults += turn.faults;
    return *this;
  }
  double faults_per_round() const { return static_cast<double>(faults) / kRounds; }
};

// Runs both sides to the end; what they took, or nullopt on a failure.
std::optional<Transfer> timed(asio::io_context& io, asio::awaitable<bool> a,
                              asio::awaitable<bool> b) {
  bool ok = true;
  auto record = [&ok](std::exception_ptr error, bool result) { ok = ok && !error && result; };
  const long faults = minor_page_faults();
  auto start = Clock::now();
  asio::co_spawn(io, std::move(a), record);
  asio::co_spawn(io, std::move(b), record);
  io.restart();
  io.run();
  if (!ok)
    return std::nullopt;
  return Transfer{std::chrono::duration<double>(Clock::now() - start).count(),
                  minor_page_faults() - faults};
}

asio::awaitable<std::optional<NoiseStream>> initiate(tcp::socket socket, KeyPair own, Key32 peer) {
  auto initiator = NoiseInitiator::create(own, peer);
  if (!initiator)
    co_return std::nullopt;
  auto stream = co_await handshake_initiator(std::move(socket), std::move(*initiator));
  if (!stream)
    co_return std::nullopt;
  co_return std::move(*stream);
}

asio::awaitable<std::optional<NoiseStream>> respond(tcp::socket socket, KeyPair own) {
  auto stream = co_await handshake_responder(std::move(socket), own);
  if (!stream)
    co_return std::nullopt;
  co_return std::move(*stream);
}

asio::awaitable<void> connect_both(tcp::acceptor& acceptor, std::optional<Sockets>& plain,
                                   std::optional<Sockets>& secure) {
  plain.emplace(co_await connected_pair(acceptor));
  secure.emplace(co_await connected_pair(acceptor));
}

int run() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  UvoMessage message = test::message_of_size(kMaxLanMessage);
  Bytes encoded = test::encode(message);

  std::optional<Sockets> plain, secure;
  asio::co_spawn(io, connect_both(acceptor, plain, secure), asio::detached);
  io.run();

  KeyPair a = generate_keypair(), b = generate_keypair();
  std::optional<NoiseStream> sender, receiver;
  asio::co_spawn(io, initiate(std::move(secure->client), a, b.public_key),
                 [&](std::exception_ptr, std::optional<NoiseStream> s) { sender = std::move(s); });
  asio::co_spawn(
      io, respond(std::move(secure->server), b),
      [&](std::exception_ptr, std::optional<NoiseStream> s) { receiver = std::move(s); });
  io.restart();
  io.run();
  if (!sender || !receiver) {
    bench::print_bench_failure("handshake failed");
    return 1;
  }

  auto fragments = test::fragment_message(encoded);
  Transfer tcp_run, message_run, frame_run;
  for (int turn = 0; turn < kTurns; ++turn) {
    auto tcp_turn =
        timed(io, write_rounds(plain->client, encoded), read_rounds(plain->server, encoded.size()));
    auto message_turn = timed(io, send_rounds(*sender, message), recv_rounds(*receiver, message));
    auto frame_turn =
        timed(io, send_frames(*sender, *fragments), recv_frames(*receiver, fragments->size()));
    if (!tcp_turn || !message_turn || !frame_turn) {
      bench::print_bench_failure("a transfer failed");
      return 1;
    }
    tcp_run += *tcp_turn;
    message_run += *message_turn;
    frame_run += *frame_turn;
  }
  double megabytes = static_cast<double>(encoded.size()) * kRounds / 1e6;
  std::printf("message: %zu bytes, %zu fragments, %d rounds\n", encoded.size(),
              (encoded.size() + kMaxFragmentChunk - 1) / kMaxFragmentChunk, kRounds);
  std::printf("plain TCP:             %8.1f MB/s\n", megabytes / tcp_run.seconds);
  std::printf("Noise link, fragments: %8.1f MB/s (encode, encrypt, reassemble, decode)\n",
              megabytes / message_run.seconds);
  std::printf("  of which Noise frames: %8.1f MB/s (the same fragments as raw frames)\n",
              megabytes / frame_run.seconds);
  std::printf("ratio Noise / plain:   %8.1f %%\n", 100.0 * tcp_run.seconds / message_run.seconds);
  std::printf("ratio message path / Noise frames: %5.1f %% (goal >= 50 %%)\n",
              100.0 * frame_run.seconds / message_run.seconds);
  std::printf("page faults per message: %.0f message path, %.0f Noise frames, %.0f plain TCP\n",
              message_run.faults_per_round(), frame_run.faults_per_round(),
              tcp_run.faults_per_round());
  bench::print_bench_row({.id = "message_path",
                          .figure = megabytes / message_run.seconds,
                          .baseline = megabytes / frame_run.seconds,
                          .ratio = 100.0 * frame_run.seconds / message_run.seconds,
                          .unit = "MB/s",
                          .ratio_unit = "%"});
  return 0;
}

}  // namespace
}  // namespace uvo

int main() {
  return uvo::run();
}
