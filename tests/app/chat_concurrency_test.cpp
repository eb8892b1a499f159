// Three devices chat through one relay from several threads at once while
// other peers come and go: every message arrives exactly once, every send is
// "sent", and each store's file holds what its memory holds.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/store_access.h"
#include "tests/app/relayed_devices.h"

namespace uvo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kMessagesPerThread = 10;

// Sends from one thread; the ids of the messages that the relay took.
std::vector<std::string> send_all(Device& from, const std::string& to, const std::string& tag) {
  std::vector<std::string> ids;
  for (int i = 0; i < kMessagesPerThread; ++i) {
    Answer sent =
        from.call("chat_send", json{{"peerId", to}, {"text", tag + std::to_string(i)}}.dump());
    EXPECT_TRUE(sent.ok) << sent;
    if (sent.ok)
      ids.push_back(json::parse(sent.text).get<std::string>());
  }
  return ids;
}

ChatStore chat_store_of(Device& device) {
  return *snapshot_chat_store(*device.chat_state());
}

std::size_t stored_messages(Device& device) {
  std::size_t count = 0;
  ChatStore store = chat_store_of(device);
  for (const auto& [peer, messages] : store.conversations)
    count += messages.size();
  return count;
}

// Polls until `expected` incoming messages are stored or the deadline passes,
// reading and marking conversations in between as the chat screen does.
void poll_until(Device& device, std::size_t expected, const std::string& peer_id) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    Answer polled = device.call("chat_fetch_relay_messages");
    EXPECT_TRUE(polled.ok) << polled;
    EXPECT_TRUE(device.call("chat_unread_counts").ok);
    EXPECT_TRUE(device.call("chat_get_history", peer_args(peer_id)).ok);
    EXPECT_TRUE(device.call("chat_mark_read", peer_args(peer_id)).ok);
    std::size_t incoming = 0;
    ChatStore store = chat_store_of(device);
    for (const auto& [peer, messages] : store.conversations)
      for (const ChatMessage& message : messages)
        incoming += message.direction == "incoming";
    if (incoming >= expected)
      return;
  }
}

std::multiset<std::string> ids_in(Device& device, const std::string& peer_id,
                                  const std::string& direction) {
  std::multiset<std::string> ids;
  ChatStore store = chat_store_of(device);
  if (const Conversation* messages = store.conversation(peer_id))
    for (const ChatMessage& message : *messages)
      if (message.direction == direction)
        ids.insert(message.id);
  return ids;
}

void expect_files_match_memory(Device& device) {
  EXPECT_EQ(*read_chat_store(read_file(device.data_dir() / "chat-messages.json")),
            chat_store_of(device));
  EXPECT_EQ(*read_peer_store(read_file(device.peers_path())),
            *snapshot_peer_store(*device.peer_state()));
}

TEST(ChatConcurrency, SendsAndPollsLoseNothing) {
  RelayedDevices devices;
  Device c(settings_for(devices.relay));
  ASSERT_TRUE(c.start().ok());
  std::string c_id = own_id(c);
  add_peer(devices.a, make_peer("Cy", key_from_hex(c_id)));
  add_peer(c, make_peer("Abe", key_from_hex(devices.a_id)));

  std::vector<std::string> b_sent[2], c_sent[2], a_sent;
  std::atomic<bool> sending{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] { b_sent[t] = send_all(devices.b, devices.a_id, "b"); });
    threads.emplace_back([&, t] { c_sent[t] = send_all(c, devices.a_id, "c"); });
  }
  threads.emplace_back([&] { a_sent = send_all(devices.a, devices.b_id, "a"); });
  // Peers that are paired and forgotten meanwhile, on both receiving devices.
  std::thread churn([&] {
    for (int round = 0; sending.load(); ++round) {
      for (Device* device : {&devices.a, &devices.b}) {
        StoredPeer passing = make_peer("passing " + std::to_string(round), fresh_public_key());
        add_peer(*device, passing);
        EXPECT_TRUE(device->call("pairing_peers_list").ok);
        EXPECT_EQ(device->call("pairing_unpair", peer_args(passing.id)), ok("null"));
      }
    }
  });
  std::thread a_poll([&] { poll_until(devices.a, 4 * kMessagesPerThread, devices.b_id); });
  std::thread b_poll([&] { poll_until(devices.b, kMessagesPerThread, devices.a_id); });
  for (auto& thread : threads)
    thread.join();
  a_poll.join();
  b_poll.join();
  sending = false;
  churn.join();

  auto expect_received = [](Device& to, const std::string& from_id, Device& from,
                            const std::string& to_id, std::vector<std::vector<std::string>> sent) {
    std::multiset<std::string> expected;
    for (const auto& ids : sent)
      expected.insert(ids.begin(), ids.end());
    EXPECT_EQ(expected.size(), sent.size() * kMessagesPerThread);
    EXPECT_EQ(ids_in(to, from_id, "incoming"), expected);
    EXPECT_EQ(ids_in(from, to_id, "outgoing"), expected);
    ChatStore store = chat_store_of(from);
    for (const ChatMessage& message : *store.conversation(to_id))
      EXPECT_TRUE(message.direction != "outgoing" || message.status == "sent") << message.status;
  };
  expect_received(devices.a, devices.b_id, devices.b, devices.a_id, {b_sent[0], b_sent[1]});
  expect_received(devices.a, c_id, c, devices.a_id, {c_sent[0], c_sent[1]});
  expect_received(devices.b, devices.a_id, devices.a, devices.b_id, {a_sent});
  EXPECT_EQ(stored_messages(devices.a), 5u * kMessagesPerThread);

  EXPECT_EQ(mailbox(devices.relay, devices.a_id), json::array());
  EXPECT_EQ(mailbox(devices.relay, devices.b_id), json::array());
  for (Device* device : {&devices.a, &devices.b, &c})
    expect_files_match_memory(*device);
  EXPECT_EQ(snapshot_peer_store(*devices.a.peer_state())->peers.size(), 2u);
  EXPECT_EQ(snapshot_peer_store(*devices.b.peer_state())->peers.size(), 1u);
}

}  // namespace
}  // namespace uvo::testing
