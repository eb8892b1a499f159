#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include "loopback_relay.h"
#include "relay_client.h"
#include "run_sync.h"

namespace uvo {
namespace {

using namespace std::chrono_literals;

// Requests share nothing, so many may run at once on a pool of threads, each
// with its own connection and its own time bound.
TEST(RelayConcurrency, ParallelRequestsOnAThreadPool) {
  KeyPair relay_key = generate_keypair();
  test::LoopbackRelay relay(relay_key);
  auto key = relay_server_static_pk(relay.settings());
  auto addr = test::run_sync(resolve_relay_addr(relay.settings()));
  ASSERT_TRUE(key.ok() && addr.ok());
  KeyPair sender = generate_keypair();
  KeyPair receiver = generate_keypair();
  const RelayClient client(*addr, *key, sender, 20s);

  constexpr int kRequests = 8;
  std::atomic<int> delivered{0};
  asio::thread_pool pool(4);
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        pool,
        [&client, &receiver, &delivered, i]() -> asio::awaitable<void> {
          Bytes envelope(100, static_cast<std::uint8_t>(i));
          auto id = co_await client.deliver(receiver.public_key, std::move(envelope));
          if (id.ok())
            ++delivered;
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(delivered.load(), kRequests);

  const RelayClient inbox(*addr, *key, receiver, 20s);
  auto page = test::run_sync(inbox.fetch(50));
  ASSERT_TRUE(page.ok()) << page.error().display();
  EXPECT_EQ(page->envelopes.size(), static_cast<std::size_t>(kRequests));
}

// The time bound races each request on whichever pool thread runs it.
TEST(RelayConcurrency, ParallelStalledRequestsTimeOut) {
  KeyPair relay_key = generate_keypair();
  test::LoopbackRelay relay(relay_key);
  ASSERT_EQ(relay.control(R"({"fault":"stall"})"), "ok");
  auto key = relay_server_static_pk(relay.settings());
  auto addr = test::run_sync(resolve_relay_addr(relay.settings()));
  ASSERT_TRUE(key.ok() && addr.ok());
  const RelayClient client(*addr, *key, generate_keypair(), 200ms);

  constexpr int kRequests = 6;
  std::atomic<int> timed_out{0};
  asio::thread_pool pool(4);
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        pool,
        [&client, &timed_out]() -> asio::awaitable<void> {
          auto page = co_await client.fetch(50);
          if (!page.ok() && page.error().display() == "io: timed out after 200 ms")
            ++timed_out;
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(timed_out.load(), kRequests);
}

}  // namespace
}  // namespace uvo
