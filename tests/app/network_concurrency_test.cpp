// The network commands from many threads at once, mixed with the store
// commands, for the thread sanitizer above all: two devices paired through
// the pairing commands chat and send vaults through one loopback relay while
// both poll, list and acknowledge their inboxes, and a third device pairs
// with one of them again and again. Nothing is lost or doubled, and every
// store's file holds what its memory holds.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/store_access.h"
#include "tests/app/relayed_devices.h"

namespace uvo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kMessagesPerThread = 8;
constexpr int kVaults = 8;
constexpr int kPairings = 3;

// Counts a device's "pairing://complete" events, so a test can wait for the
// responder's side of a pairing.
class Completions {
 public:
  explicit Completions(HeadlessHost& host) : host_(host) {
    host_.set_event_sink([this](const EmittedEvent& event) {
      std::lock_guard lock(mutex_);
      EXPECT_NE(event.payload_json.find("\"status\":\"ok\""), std::string::npos)
          << event.payload_json;
      ++count_;
      changed_.notify_all();
    });
  }
  ~Completions() { host_.set_event_sink(nullptr); }

  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return count_ >= count; });
  }

 private:
  HeadlessHost& host_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

struct PairedDevice {
  explicit PairedDevice(test::LoopbackRelay& relay) : device(settings_for(relay)) {
    EXPECT_TRUE(device.start().ok());
  }
  ~PairedDevice() { EXPECT_TRUE(device.leaked_secret_files().empty()); }

  Device device;
  Completions completions{device.host()};
};

// `responder` shows an invite and `initiator` accepts it; both then hold
// each other. Returns the responder's id.
std::string pair(PairedDevice& responder, PairedDevice& initiator, int completions) {
  json qr = value_of(responder.device.call("pairing_show_qr", R"({"name":"R","device":"r"})"));
  Answer accepted = initiator.device.call(
      "pairing_accept_invite",
      json{{"qrText", qr["qr_text"]}, {"ownName", "I"}, {"ownDevice", "i"}}.dump());
  EXPECT_TRUE(accepted.ok) << accepted;
  EXPECT_TRUE(responder.completions.wait_for(completions));
  return qr["own_public_hex"].get<std::string>();
}

std::string value_text(const Answer& answer) {
  return value_of(answer).get<std::string>();
}

std::vector<std::string> send_chats(Device& from, const std::string& to, const std::string& tag) {
  std::vector<std::string> ids;
  for (int i = 0; i < kMessagesPerThread; ++i)
    ids.push_back(value_text(
        from.call("chat_send", json{{"peerId", to}, {"text", tag + std::to_string(i)}}.dump())));
  return ids;
}

std::vector<std::string> send_vaults(Device& from, const std::string& to) {
  std::vector<std::string> ids;
  for (int i = 0; i < kVaults; ++i)
    ids.push_back(value_text(
        from.call("relay_send_to_peer",
                  json{{"peerId", to}, {"vaultBytes", {1, 2, i}}, {"filename", "v.json"}}.dump())));
  return ids;
}

std::multiset<std::string> incoming_ids(Device& device, const std::string& peer_id) {
  std::multiset<std::string> ids;
  ChatStore store = *snapshot_chat_store(*device.chat_state());
  if (const Conversation* messages = store.conversation(peer_id))
    for (const ChatMessage& message : *messages)
      if (message.direction == "incoming")
        ids.insert(message.id);
  return ids;
}

// Polls until `expected` messages from the peer are stored, running the
// screens' store commands between polls as the page does.
void poll_chats(Device& device, const std::string& peer_id, std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (incoming_ids(device, peer_id).size() < expected &&
         std::chrono::steady_clock::now() < deadline) {
    EXPECT_TRUE(device.call("chat_fetch_relay_messages").ok);
    EXPECT_TRUE(device.call("chat_unread_counts").ok);
    EXPECT_TRUE(device.call("chat_get_history", peer_args(peer_id)).ok);
    EXPECT_TRUE(device.call("chat_mark_read", peer_args(peer_id)).ok);
    EXPECT_TRUE(device.call("pairing_peers_list").ok);
    EXPECT_TRUE(device.call("identity_backup_status").ok);
    EXPECT_TRUE(device.call("pairing_safety_number", peer_args(peer_id)).ok);
  }
}

// Lists and acknowledges the inbox until `expected` vaults came; their ids.
std::multiset<std::string> receive_vaults(Device& device, std::size_t expected) {
  std::multiset<std::string> ids;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (ids.size() < expected && std::chrono::steady_clock::now() < deadline) {
    json items = value_of(device.call("relay_fetch_inbox"));
    json to_ack = json::array();
    for (const json& item : items) {
      ids.insert(item["id"].get<std::string>());
      to_ack.push_back(item["id"]);
    }
    if (!to_ack.empty()) {
      EXPECT_EQ(device.call("relay_ack_envelopes", json{{"idsHex", to_ack}}.dump()),
                ok(std::to_string(to_ack.size())));
    }
  }
  return ids;
}

void expect_files_match_memory(Device& device) {
  const auto chats = device.data_dir() / "chat-messages.json";
  EXPECT_EQ(
      std::filesystem::exists(chats) ? *read_chat_store(read_file(chats)) : ChatStore::empty(),
      *snapshot_chat_store(*device.chat_state()));
  EXPECT_EQ(*read_peer_store(read_file(device.peers_path())),
            *snapshot_peer_store(*device.peer_state()));
}

TEST(NetworkConcurrency, PairingRelayAndChatFromManyThreads) {
  KeyPair relay_key = generate_keypair();
  test::LoopbackRelay relay(relay_key);
  PairedDevice a(relay), b(relay), c(relay);
  const std::string a_id = pair(a, b, 1);
  const std::string b_id = own_id(b.device);

  std::vector<std::string> b_sent[2], a_sent, vaults_sent;
  std::multiset<std::string> vaults_received;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back(
        [&, t] { b_sent[t] = send_chats(b.device, a_id, "b" + std::to_string(t)); });
  threads.emplace_back([&] { a_sent = send_chats(a.device, b_id, "a"); });
  threads.emplace_back([&] { vaults_sent = send_vaults(a.device, b_id); });
  threads.emplace_back([&] { poll_chats(a.device, b_id, 2 * kMessagesPerThread); });
  threads.emplace_back([&] {
    poll_chats(b.device, a_id, kMessagesPerThread);
    vaults_received = receive_vaults(b.device, kVaults);
  });
  // A third device pairs with A again and again, and A forgets it, while A
  // changes its other peer and exports its backup.
  threads.emplace_back([&] {
    for (int round = 1; round <= kPairings; ++round) {
      std::string c_id = pair(c, a, round);
      EXPECT_EQ(a.device.call("pairing_verify_peer", peer_args(b_id)), ok("null"));
      EXPECT_TRUE(
          a.device.call("export_identity_backup", R"({"passphrase":"long enough phrase"})").ok);
      EXPECT_EQ(a.device.call("pairing_unpair", peer_args(c_id)), ok("null"));
    }
  });
  for (auto& thread : threads)
    thread.join();

  std::multiset<std::string> from_b(b_sent[0].begin(), b_sent[0].end());
  from_b.insert(b_sent[1].begin(), b_sent[1].end());
  EXPECT_EQ(incoming_ids(a.device, b_id), from_b);
  EXPECT_EQ(incoming_ids(b.device, a_id), std::multiset<std::string>(a_sent.begin(), a_sent.end()));
  EXPECT_EQ(vaults_received, std::multiset<std::string>(vaults_sent.begin(), vaults_sent.end()));
  EXPECT_EQ(mailbox(relay, a_id), json::array());
  EXPECT_EQ(mailbox(relay, b_id), json::array());
  for (PairedDevice* device : {&a, &b, &c})
    expect_files_match_memory(device->device);
  auto a_peers = snapshot_peer_store(*a.device.peer_state())->peers;
  ASSERT_EQ(a_peers.size(), 1u);
  EXPECT_EQ(a_peers[0].trust, Trust::Verified);
  EXPECT_EQ(snapshot_peer_store(*c.device.peer_state())->peers.size(), 1u);
}

}  // namespace
}  // namespace uvo::testing
