// Noise link benchmarks over 127.0.0.1, both ends on one thread so that the
// link and its bare cryptography get the same CPU:
//   1. handshakes per second against the crypto-bound rate: the X25519, hash,
//      HMAC and AEAD operations that one handshake needs (both sides), timed
//      alone;
//   2. throughput of 65,519-byte transport frames against libsodium's raw
//      ChaCha20-Poly1305 sealing and opening the same bytes.
// Each is also run with a 30-second deadline on every operation, as the relay
// client and the pairing commands use the link. Prints ratios; never fails.
#include "pairing/noise_link.h"

#include <sodium.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "bench/support/bench_line.h"
#include "bench/support/bench_smoke.h"

namespace uvo {
namespace {

using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds per call of `work`: the best of three rounds of at least `budget`
// seconds each, since other processes share the machine.
double time_per_call(const std::function<void()>& work, double budget = bench::sized(0.3, 0.0)) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    long calls = 0;
    auto start = Clock::now();
    do {
      for (int i = 0; i < 64; ++i)
        work();
      calls += 64;
    } while (seconds_since(start) < budget);
    best = std::min(best, seconds_since(start) / calls);
  }
  return best;
}

// The best of three runs of a measurement that returns seconds per unit.
double best_of_three(const std::function<double()>& measure) {
  return std::min({measure(), measure(), measure()});
}

volatile std::uint8_t sink;

// One handshake, both sides: 2 key generations and 6 Diffie-Hellman operations,
// 16 hashes, 24 HMACs (4 HKDFs of 3 each, per side) and 8 small AEAD calls.
double crypto_bound_seconds() {
  Key32 secret = generate_keypair().secret_key, point = generate_keypair().public_key, out;
  double x25519 = time_per_call([&] {
    sink = static_cast<std::uint8_t>(
        crypto_scalarmult_curve25519(out.data(), secret.data(), point.data()));
    sink = sink ^ out[0];
  });
  noise::Hash h = noise::hash({point});
  std::uint8_t data[48] = {};
  double hash = time_per_call([&] {
    h = noise::hash({h, data});
    sink = h[0];
  });
  double hmac = time_per_call([&] {
    h = noise::hmac(h, {data});
    sink = h[0];
  });
  std::uint8_t nonce[12] = {}, sealed[48];
  unsigned long long sealed_len;
  double aead = time_per_call([&] {
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed, &sealed_len, data, 32, h.data(), 64, nullptr,
                                              nonce, secret.data());
    sink = sealed[0];
  });
  std::printf("  X25519 %.1f us, BLAKE2b %.2f us, HMAC %.2f us, AEAD %.2f us\n", x25519 * 1e6,
              hash * 1e6, hmac * 1e6, aead * 1e6);
  return 8 * x25519 + 16 * hash + 24 * hmac + 8 * aead;
}

// Both state machines in memory, no I/O.
double in_memory_handshake_seconds() {
  KeyPair initiator_keys = generate_keypair(), responder_keys = generate_keypair();
  return time_per_call([&] {
    auto initiator = noise::XkHandshake::initiator(initiator_keys, responder_keys.public_key);
    auto responder = noise::XkHandshake::responder(responder_keys);
    (void)responder.read_message(*initiator.write_message({}));
    (void)initiator.read_message(*responder.write_message({}));
    (void)responder.read_message(*initiator.write_message({}));
    sink = initiator.into_transport().ok() && responder.into_transport().ok();
  });
}

struct Loop {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

Deadline deadline_for(bool bounded) {
  return bounded ? Deadline::after(std::chrono::seconds(30)) : Deadline();
}

// Sequential handshakes over loopback for about `budget` seconds: per handshake.
double loopback_handshake_seconds(bool bounded, double budget = bench::sized(1.0, 0.0)) {
  Loop loop;
  KeyPair initiator_keys = generate_keypair(), responder_keys = generate_keypair();
  long count = 0;
  bool failed = false;
  auto responder = [&](tcp::socket socket) -> asio::awaitable<void> {
    auto stream =
        co_await handshake_responder(std::move(socket), responder_keys, deadline_for(bounded));
    failed |= !stream.ok();
  };
  auto run = [&]() -> asio::awaitable<void> {
    auto start = Clock::now();
    while (!failed && (count == 0 || seconds_since(start) < budget)) {
      tcp::socket client(loop.io);
      co_await client.async_connect(loop.acceptor.local_endpoint(), asio::use_awaitable);
      tcp::socket served = co_await loop.acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(loop.io, responder(std::move(served)), asio::detached);
      auto initiator = NoiseInitiator::create(initiator_keys, responder_keys.public_key);
      auto stream = co_await handshake_initiator(std::move(client), std::move(*initiator),
                                                 deadline_for(bounded));
      failed |= !stream.ok();
      ++count;
    }
    co_return;
  };
  auto start = Clock::now();
  asio::co_spawn(loop.io, run(), asio::detached);
  loop.io.run();
  if (failed)
    bench::print_bench_failure("a handshake failed");
  return seconds_since(start) / count;
}

// Seals and opens `frames` plaintexts of the largest size: seconds per frame.
double raw_aead_seconds(int frames) {
  Bytes plaintext(kMaxTransportPlaintext, 0x5a), sealed(kMaxFrameBody), opened(plaintext.size());
  Key32 key = generate_keypair().secret_key;
  std::uint8_t nonce[12] = {};
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    nonce[4] = static_cast<std::uint8_t>(i);
    unsigned long long length;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &length, plaintext.data(),
                                              plaintext.size(), nullptr, 0, nullptr, nonce,
                                              key.data());
    if (crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), &length, nullptr, sealed.data(),
                                                  sealed.size(), nullptr, 0, nonce, key.data()))
      bench::print_bench_failure("raw open failed");
  }
  return seconds_since(start) / frames;
}

// Sends `frames` largest frames one way over a loopback link: seconds per frame.
double link_transfer_seconds(int frames, bool bounded) {
  Loop loop;
  KeyPair initiator_keys = generate_keypair(), responder_keys = generate_keypair();
  Bytes plaintext(kMaxTransportPlaintext, 0x5a);
  Clock::time_point start;
  bool failed = false;
  auto receiver = [&]() -> asio::awaitable<void> {
    tcp::socket socket = co_await loop.acceptor.async_accept(asio::use_awaitable);
    auto stream = co_await handshake_responder(std::move(socket), responder_keys);
    for (int i = 0; stream && i < frames; ++i)
      failed |= !(co_await stream->recv_frame(deadline_for(bounded))).ok();
  };
  auto sender = [&]() -> asio::awaitable<void> {
    tcp::socket socket(loop.io);
    co_await socket.async_connect(loop.acceptor.local_endpoint(), asio::use_awaitable);
    auto initiator = NoiseInitiator::create(initiator_keys, responder_keys.public_key);
    auto stream = co_await handshake_initiator(std::move(socket), std::move(*initiator));
    start = Clock::now();
    for (int i = 0; stream && i < frames; ++i)
      failed |= !(co_await stream->send_frame(plaintext, deadline_for(bounded))).ok();
  };
  asio::co_spawn(loop.io, receiver(), asio::detached);
  asio::co_spawn(loop.io, sender(), asio::detached);
  loop.io.run();
  if (failed)
    bench::print_bench_failure("a frame failed");
  return seconds_since(start) / frames;
}

void handshake_bench() {
  std::printf("Handshakes (both sides on one thread)\n");
  double bound = crypto_bound_seconds();
  double memory = in_memory_handshake_seconds();
  std::printf("  crypto-bound rate        %8.0f handshakes/s\n", 1 / bound);
  std::printf("  state machines in memory %8.0f handshakes/s\n", 1 / memory);
  for (bool bounded : {false, true}) {
    double link = best_of_three([&] { return loopback_handshake_seconds(bounded); });
    std::printf(
        "  loopback link%-11s %8.0f handshakes/s  ratio to crypto-bound %.0f %% (goal >= 50 %%)\n",
        bounded ? ", deadline" : "", 1 / link, 100 * bound / link);
    if (!bounded)
      bench::print_bench_row({.id = "handshakes",
                              .figure = 1 / link,
                              .baseline = 1 / bound,
                              .ratio = 100 * bound / link,
                              .unit = "/s",
                              .ratio_unit = "%"});
  }
}

void throughput_bench() {
  const int frames = bench::sized(2000, 4);
  const double megabytes = kMaxTransportPlaintext / 1e6;
  std::printf("Transport, %d frames of %zu bytes (both sides on one thread)\n", frames,
              kMaxTransportPlaintext);
  double raw = best_of_three([&] { return raw_aead_seconds(frames); });
  std::printf("  raw ChaCha20-Poly1305 seal+open %8.0f MB/s\n", megabytes / raw);
  for (bool bounded : {false, true}) {
    double link = best_of_three([&] { return link_transfer_seconds(frames, bounded); });
    std::printf("  loopback link%-10s          %8.0f MB/s  ratio to raw %.0f %%\n",
                bounded ? ", deadline" : "", megabytes / link, 100 * raw / link);
    if (!bounded)
      bench::print_bench_row({.id = "transport",
                              .figure = megabytes / link,
                              .baseline = megabytes / raw,
                              .ratio = 100 * raw / link,
                              .unit = "MB/s",
                              .ratio_unit = "%"});
  }
}

}  // namespace
}  // namespace uvo

int main() {
  if (sodium_init() < 0)
    return 1;
  uvo::handshake_bench();
  uvo::throughput_bench();
  return 0;
}
