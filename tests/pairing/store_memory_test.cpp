// What a save of a store holds in memory: a piece of its file at a time,
// never a second copy of the store, however large the store grows. This
// program counts every allocation of its own, so it is a test binary of its
// own.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "base/atomic_file.h"
#include "pairing/chat_store.h"
#include "pairing/peer_store.h"
#include "tests/support/heap_count.h"
#include "tests/support/test_files.h"

namespace uvo {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// A save's buffer and its bookkeeping; far below any of the files here.
constexpr std::size_t kSaveBound = 512 * 1024;

ChatStore chat_store_of(int conversations) {
  ChatStore store = ChatStore::empty();
  const std::string envelope = "{\"v\":1,\"ct\":\"" + std::string(240, 'x') + "\"}";
  for (int peer = 0; peer < conversations; ++peer) {
    char id[65];
    std::snprintf(id, sizeof id, "%064x", peer);
    for (std::uint64_t n = 0; n < kMaxMessagesPerConversation; ++n)
      store.append(id, {"m" + std::to_string(n), "outgoing", envelope, n, "delivered"});
  }
  return store;
}

PeerStore peer_store_of(int peers) {
  PeerStore store = PeerStore::empty();
  for (int n = 0; n < peers; ++n) {
    char id[65];
    std::snprintf(id, sizeof id, "%064x", n);
    store.peers.push_back({id,
                           "a peer",
                           "a laptop",
                           std::string(43, 'k'),
                           "2024-01-01T00:00:00.000Z",
                           "2024-01-01T00:00:00.000Z",
                           Trust::Unverified,
                           {"192.168.1.20:48213", "[fe80::1]:48213"}});
  }
  return store;
}

struct Save {
  const char* name;
  std::function<bool(const std::filesystem::path&)> save;
};

// Each store at two sizes: what a save holds stays within the bound while
// its file is many times that, and does not grow with the file.
TEST(StoreMemory, ASaveHoldsAPieceOfItsFileNotACopy) {
  const ChatStore chats[] = {chat_store_of(12), chat_store_of(48)};
  const PeerStore peers[] = {peer_store_of(5000), peer_store_of(20000)};
  const std::string texts[] = {std::string(2 * kMiB, 'v'), std::string(8 * kMiB, 'v')};
  for (int size = 0; size < 2; ++size) {
    const Save saves[] = {
        {"chat store", [&](const auto& path) { return chats[size].save(path).ok(); }},
        {"peer store", [&](const auto& path) { return peers[size].save(path).ok(); }},
        {"text", [&](const auto& path) { return write_file_atomically(path, texts[size]).ok(); }},
    };
    for (const Save& save : saves) {
      test::ScratchFolder folder;
      const auto path = folder / "store.json";
      bool saved = false;
      const std::size_t peak = test::peak_heap_of([&] { saved = save.save(path); });
      ASSERT_TRUE(saved) << save.name;
      EXPECT_GE(std::filesystem::file_size(path), 4 * kSaveBound) << save.name;
      EXPECT_LE(peak, kSaveBound) << save.name << " of " << std::filesystem::file_size(path) / 1024
                                  << " KiB";
    }
  }
}

}  // namespace
}  // namespace uvo
