// Relay requests per second (connect, handshake, Deliver, reply) against the
// Python loopback relay and against an in-process relay on our own link, each
// compared with the crypto-bound rate: the X25519 and hash work of one
// handshake on both sides, timed alone in the same run.
#include <chrono>
#include <cstdio>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "bench/relay/in_process_relay.h"
#include "bench/support/bench_line.h"
#include "bench/support/bench_smoke.h"
#include "pairing/noise_handshake.h"
#include "relay/relay_client.h"
#include "tests/support/loopback_relay.h"
#include "tests/support/run_sync.h"

namespace uvo {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both sides of one XK handshake in memory: no sockets, no frames.
bool handshake_in_memory(const KeyPair& initiator_key, const KeyPair& responder_key) {
  auto initiator = noise::XkHandshake::initiator(initiator_key, responder_key.public_key);
  auto responder = noise::XkHandshake::responder(responder_key);
  auto m1 = initiator.write_message({});
  if (!m1 || !responder.read_message(*m1))
    return false;
  auto m2 = responder.write_message({});
  if (!m2 || !initiator.read_message(*m2))
    return false;
  auto m3 = initiator.write_message({});
  if (!m3 || !responder.read_message(*m3))
    return false;
  return initiator.into_transport().ok() && responder.into_transport().ok();
}

double crypto_bound_rate(int rounds) {
  KeyPair a = generate_keypair(), b = generate_keypair();
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!handshake_in_memory(a, b)) {
      bench::print_bench_failure("in-memory handshake failed");
      return 0;
    }
  }
  return rounds / seconds_since(start);
}

asio::awaitable<double> timed_deliveries(const RelayClient& client, Key32 to, int rounds) {
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto id = co_await client.deliver(to, Bytes(200, 0x42));
    if (!id) {
      bench::print_bench_failure("request failed: " + id.error().display());
      co_return 0;
    }
  }
  co_return rounds / seconds_since(start);
}

// Client and relay on one thread of one io_context.
double in_process_rate(const KeyPair& relay_key, const KeyPair& device, const Key32& to,
                       int rounds) {
  asio::io_context io;
  bench::InProcessRelay relay(io, relay_key);
  RelayClient client(relay.endpoint(), relay_key.public_key, device);
  double rate = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await timed_deliveries(client, to, rounds / 20);  // warm up
        rate = co_await timed_deliveries(client, to, rounds);
        relay.stop();
      },
      asio::detached);
  io.run();
  return rate;
}

double request_rate(const RelayClient& client, const Key32& to, int rounds) {
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto id = test::run_sync(client.deliver(to, Bytes(200, 0x42)));
    if (!id) {
      bench::print_bench_failure("request failed: " + id.error().display());
      return 0;
    }
  }
  return rounds / seconds_since(start);
}

int run() {
  KeyPair relay_key = generate_keypair();
  KeyPair device = generate_keypair();
  KeyPair receiver = generate_keypair();

  // Timed before and after the requests, so a change in the machine's load
  // during the run weighs on both sides of the ratios alike.
  const int crypto_rounds = bench::sized(1000, 10);
  const double crypto_before = crypto_bound_rate(crypto_rounds);

  const double in_process =
      in_process_rate(relay_key, device, receiver.public_key, bench::sized(1000, 20));

  test::LoopbackRelay loopback(relay_key);
  RelayClient to_loopback({asio::ip::make_address("127.0.0.1"), loopback.port()},
                          relay_key.public_key, device);
  const double loopback_rate = request_rate(to_loopback, receiver.public_key, bench::sized(200, 2));

  const double crypto = (crypto_before + crypto_bound_rate(crypto_rounds)) / 2;

  std::printf("crypto-bound handshakes/s (both sides): %.0f\n", crypto);
  std::printf("in-process relay requests/s:            %.0f\n", in_process);
  std::printf("loopback Python relay requests/s:       %.0f\n", loopback_rate);
  std::printf("ratio in-process / crypto-bound: %.1f %% (goal: at least 50 %%)\n",
              100.0 * in_process / crypto);
  bench::print_bench_row({.id = "in_process",
                          .figure = in_process,
                          .baseline = crypto,
                          .ratio = 100.0 * in_process / crypto,
                          .unit = "/s",
                          .ratio_unit = "%"});
  std::printf("ratio loopback   / crypto-bound: %.1f %%\n", 100.0 * loopback_rate / crypto);
  return 0;
}

}  // namespace
}  // namespace uvo

int main() {
  return uvo::run();
}
