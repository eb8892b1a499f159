// Links on a thread pool, as the app runs them: many at once, each racing its
// deadline, some against silent peers. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <mutex>

#include "tests/support/noise_test_support.h"

namespace uvo::testing {
namespace {

using namespace std::chrono_literals;

// Twelve clients echo frames, four clients face a listener that never answers, and each echoing
// link carries three frames.
constexpr int kLinks = 12;
constexpr int kSilent = 4;
constexpr int kFrames = 3;

TEST(NoiseOnThreadPool, ConcurrentLinksAndTimeouts) {
  // The pool has four threads. Each coroutine is spawned on its own strand, so different
  // coroutines may run at the same time on different threads.
  asio::thread_pool pool(4);
  tcp::acceptor acceptor(pool, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // This acceptor listens but is never asked to accept. Connects to it complete, but nothing
  // answers the handshake, so the 100 ms deadline must end those clients.
  tcp::acceptor silent(pool, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  KeyPair responder_keys = generate_keypair();
  std::mutex mutex;
  std::vector<std::string> problems;
  std::atomic<int> links_done = 0;
  std::atomic<int> timeouts = 0;
  // Coroutines on different threads report here, so the list is guarded by the mutex. The counters
  // are atomic for the same reason.
  auto problem = [&](std::string text) {
    std::lock_guard lock(mutex);
    problems.push_back(std::move(text));
  };

  auto echo = [&](tcp::socket socket) -> asio::awaitable<void> {
    auto stream =
        co_await handshake_responder(std::move(socket), responder_keys, Deadline::after(20s));
    if (!stream)
      co_return problem("responder: " + stream.error().display());
    for (int i = 0; i < kFrames; ++i) {
      auto frame = co_await stream->recv_frame(Deadline::after(20s));
      if (!frame)
        co_return problem("echo: " + frame.error().display());
      auto sent = co_await stream->send_frame(*frame, Deadline::after(20s));
      if (!sent)
        co_return problem("echo send: " + sent.error().display());
    }
  };
  // Accepts exactly kLinks connections, one for each echoing client, and spawns an echo for each.
  // It then ends, leaving no accept pending.
  auto serve = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kLinks; ++i) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(asio::make_strand(pool), echo(std::move(socket)), asio::detached);
    }
  };
  auto client = [&](tcp::endpoint endpoint, bool expect_silence) -> asio::awaitable<void> {
    // One deadline covers the connect, the handshake and every frame of the link.
    Deadline deadline = Deadline::after(expect_silence ? 100ms : 20s);
    auto socket = co_await connect_within(endpoint, deadline);
    if (!socket)
      co_return problem("connect: " + socket.error().display());
    // Each client uses a fresh static key pair; only the responder's key pair is shared by all
    // links.
    auto stream = co_await handshake_initiator(
        std::move(*socket),
        std::move(*NoiseInitiator::create(generate_keypair(), responder_keys.public_key)),
        deadline);
    if (expect_silence) {
      // Any other outcome, whether success or a different error, counts as a problem.
      if (stream || stream.error() != PairingError::io("timed out"))
        co_return problem("silent peer did not time out");
      ++timeouts;
      co_return;
    }
    if (!stream)
      co_return problem("initiator: " + stream.error().display());
    for (int i = 0; i < kFrames; ++i) {
      // Frame i is 10000 bytes all equal to i, so an echo of the wrong frame is caught.
      Bytes sent(10000, static_cast<std::uint8_t>(i));
      if (!(co_await stream->send_frame(sent, deadline)).ok())
        co_return problem("send failed");
      auto echoed = co_await stream->recv_frame(deadline);
      if (!echoed || *echoed != sent)
        co_return problem("echo differs");
    }
    ++links_done;
  };

  asio::co_spawn(asio::make_strand(pool), serve(), asio::detached);
  for (int i = 0; i < kLinks; ++i)
    asio::co_spawn(asio::make_strand(pool), client(acceptor.local_endpoint(), false),
                   asio::detached);
  for (int i = 0; i < kSilent; ++i)
    asio::co_spawn(asio::make_strand(pool), client(silent.local_endpoint(), true), asio::detached);
  // join returns once every spawned coroutine has finished and the pool has no work left.
  pool.join();

  // The text after << is evaluated only when the check fails, so front() is called only on a
  // non-empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(links_done, kLinks);
  EXPECT_EQ(timeouts, kSilent);
}

}  // namespace
}  // namespace uvo::testing
