#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "relay/relay_client.h"
#include "tests/support/loopback_relay.h"
#include "tests/support/run_sync.h"

namespace uvo {
namespace {

using namespace std::chrono_literals;

class RelayConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = relay_server_static_pk(relay_.settings());
    auto addr = test::run_sync(resolve_relay_addr(relay_.settings()));
    ASSERT_TRUE(key.ok() && addr.ok());
    key_ = *key;
    addr_ = *addr;
  }

  // Starts `count` requests at once on a pool of four threads, each on its
  // own strand as the commands run, and waits for them all; how many of them
  // `request` reported as done.
  static int run_at_once(int count, const std::function<asio::awaitable<bool>(int)>& request) {
    std::atomic<int> done{0};
    asio::thread_pool pool(4);
    for (int i = 0; i < count; ++i) {
      asio::co_spawn(
          asio::make_strand(pool),
          [&request, &done, i]() -> asio::awaitable<void> {
            if (co_await request(i))
              ++done;
          },
          asio::detached);
    }
    pool.join();
    return done.load();
  }

  test::LoopbackRelay relay_{generate_keypair()};
  Key32 key_{};
  asio::ip::tcp::endpoint addr_;
};

// Requests share nothing, so many may run at once on a pool of threads, each
// with its own connection and its own time bound.
TEST_F(RelayConcurrency, ParallelRequestsOnAThreadPool) {
  KeyPair sender = generate_keypair();
  KeyPair receiver = generate_keypair();
  const RelayClient client(addr_, key_, sender, 20s);

  constexpr int kRequests = 8;
  int delivered = run_at_once(kRequests, [&](int i) -> asio::awaitable<bool> {
    Bytes envelope(100, static_cast<std::uint8_t>(i));
    auto id = co_await client.deliver(receiver.public_key, std::move(envelope));
    co_return id.ok();
  });
  EXPECT_EQ(delivered, kRequests);

  const RelayClient inbox(addr_, key_, receiver, 20s);
  auto page = test::run_sync(inbox.fetch(50));
  ASSERT_TRUE(page.ok()) << page.error().display();
  EXPECT_EQ(page->envelopes.size(), static_cast<std::size_t>(kRequests));
}

// The time bound races each request on whichever pool thread runs it.
TEST_F(RelayConcurrency, ParallelStalledRequestsTimeOut) {
  ASSERT_EQ(relay_.control(R"({"fault":"stall"})"), "ok");
  const RelayClient client(addr_, key_, generate_keypair(), 200ms);

  constexpr int kRequests = 6;
  int timed_out = run_at_once(kRequests, [&](int) -> asio::awaitable<bool> {
    auto page = co_await client.fetch(50);
    co_return !page.ok() && page.error().display() == "io: timed out after 200 ms";
  });
  EXPECT_EQ(timed_out, kRequests);
}

}  // namespace
}  // namespace uvo
