// Eight threads send mixed commands at once; afterwards every answer is one
// the command can give and the file holds exactly the in-memory store.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/store_access.h"
#include "tests/app/command_fixture.h"

namespace uvo::testing {
namespace {

using nlohmann::json;

// Twenty-four peers are saved to the file before start, so the device loads them and the threads
// work on peers it already knows.
TEST(Concurrency, MixedCommandsKeepTheStoreConsistent) {
  Device device;
  std::vector<StoredPeer> peers;
  for (int i = 0; i < 24; ++i)
    peers.push_back(make_peer("peer" + std::to_string(i), fresh_public_key()));
  {
    PeerStore store = PeerStore::empty();
    store.peers = peers;
    ASSERT_TRUE(store.save(device.peers_path()).ok());
  }
  ASSERT_TRUE(device.start().ok());

  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // (t * 12 + round) % 24 puts even threads on peers 0 to 11 and odd threads on peers 12 to
        // 23, so four threads reach the same peer in the same round.
        const StoredPeer& peer = peers[(t * kRounds + round) % peers.size()];
        std::string id = json{{"peerId", peer.id}}.dump();
        std::string phrase = "phrase " + std::to_string(t);
        Answer sealed = device.call(
            "seal_vault_cmd",
            json{{"innerVaultJson", "vault " + std::to_string(round)}, {"sealPhrase", phrase}}
                .dump());
        // The seal answer is a JSON string, so it is parsed to get the sealed text back before it
        // is passed to unseal with the same per-thread phrase.
        Answer opened = device.call(
            "unseal_vault_cmd", json{{"sealedJson", json::parse(sealed.text).get<std::string>()},
                                     {"sealPhrase", phrase}}
                                    .dump());
        bool ok =
            sealed.ok && opened == Answer{true, json("vault " + std::to_string(round)).dump()};
        ok &= device.call("pairing_peers_list").ok;
        ok &= device.call("identity_backup_status").ok;
        Answer number = device.call("pairing_safety_number", id);
        // Another thread may already have unpaired this peer, so the one refusal the command can
        // give is accepted as well as success.
        ok &= number.ok || number == Answer{false, "unknown peer: " + peer.id};
        // Rounds 0, 3, 6 and 9 unpair and the other rounds verify, so verifies and unpairs of one
        // peer interleave across threads.
        if (round % 3 == 0) {
          Answer gone = device.call("pairing_unpair", id);
          ok &= gone.ok || gone == Answer{false, "peer not found: " + peer.id};
        } else {
          Answer verified = device.call("pairing_verify_peer", id);
          ok &= verified.ok || verified == Answer{false, "peer not found: " + peer.id};
        }
        // Threads only count failures in an atomic, and the check runs once all threads are
        // joined.
        if (!ok)
          ++failures;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);

  PeerStore memory = *snapshot_peer_store(*device.peer_state());
  // The file must equal the in-memory snapshot, so no write may be lost or applied out of order.
  EXPECT_EQ(*read_peer_store(read_file(device.peers_path())), memory);
  ASSERT_TRUE(memory.own_identity.has_value());  // made once, by whichever call came first
  // One keychain store means the identity was created only once, though threads raced to need it.
  EXPECT_EQ(device.keychain().stores(), 1);
  for (std::size_t i = 0; i < memory.peers.size(); ++i)
    for (std::size_t j = i + 1; j < memory.peers.size(); ++j)
      EXPECT_NE(memory.peers[i].id, memory.peers[j].id);
  EXPECT_TRUE(device.leaked_secret_files().empty());
  // No staging file of the peer store may be left in the data folder.
  const auto staging =
      staging_names_for(device.peers_path(), AtomicWriteOptions::Permissions::Private);
  for (const auto& entry : std::filesystem::directory_iterator(device.data_dir()))
    EXPECT_FALSE(staging.match(entry.path().filename().native())) << entry.path();
}

}  // namespace
}  // namespace uvo::testing
