// Three devices chat through one relay from several threads at once while
// other peers come and go: every message arrives exactly once, every send is
// "sent", and each store's file holds what its memory holds. Polls started
// side by side on one device take their turns, also when the device stops.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/store_access.h"
#include "relay/relay_payloads.h"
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

// Starts a command without waiting for its answer.
std::future<Answer> start(Device& device, const std::string& name) {
  auto reply = std::make_shared<FutureReply>();
  auto answer = reply->answer();
  EXPECT_TRUE(device.layer().dispatch(Invocation{name, "{}", reply}, device.host()));
  return answer;
}

Answer answer_within(std::future<Answer>& answer, std::chrono::seconds bound) {
  if (answer.wait_for(bound) != std::future_status::ready)
    return error("no answer within the bound");
  return answer.get();
}

// Eleven polls at once would otherwise each record the same page: 550
// copies, and the conversation's limit pushes the device's own message out.
TEST(ChatConcurrency, ParallelPollsRecordEachMessageOnce) {
  RelayedDevices devices;
  Answer own = devices.a.call("chat_send", json{{"peerId", devices.b_id}, {"text", "mine"}}.dump());
  ASSERT_TRUE(own.ok) << own;
  std::multiset<std::string> delivered;
  for (int i = 0; i < 50; ++i) {
    std::string id = "p" + std::to_string(i);
    put_envelope(devices.relay, devices.a_id, devices.b_id,
                 encode_relay_chat_payload({id, "t" + std::to_string(i), 1}));
    delivered.insert(id);
  }
  const int requests = devices.relay.requests();
  std::vector<std::future<Answer>> polls;
  for (int i = 0; i < 11; ++i)
    polls.push_back(start(devices.a, "chat_fetch_relay_messages"));
  std::multiset<std::string> answers;
  for (auto& poll : polls)
    answers.insert(answer_within(poll, 60s).text);
  // The first poll takes the page and acknowledges it; the others, each
  // after it, find the mailbox empty.
  EXPECT_EQ(answers.count("50"), 1u);
  EXPECT_EQ(answers.count("0"), 10u);
  EXPECT_EQ(devices.relay.requests() - requests, 11 + 1);
  EXPECT_EQ(ids_in(devices.a, devices.b_id, "incoming"), delivered);
  EXPECT_EQ(ids_in(devices.a, devices.b_id, "outgoing"),
            std::multiset<std::string>{json::parse(own.text).get<std::string>()});
  EXPECT_EQ(mailbox(devices.relay, devices.a_id), json::array());
  expect_files_match_memory(devices.a);
}

// The shutdown waits for the poll under way, not for each waiting one in
// turn: those are turned away at once.
TEST(ChatConcurrency, StoppingTurnsWaitingPollsAway) {
  KeyPair relay_key = generate_keypair();
  test::LoopbackRelay relay(relay_key);
  auto device = std::make_unique<Device>(settings_for(relay, 3000ms));
  ASSERT_TRUE(device->start().ok());
  relay.set_fault(R"({"fault":"stall"})");
  std::future<Answer> under_way = start(*device, "chat_fetch_relay_messages");
  for (auto until = std::chrono::steady_clock::now() + 10s;
       relay.requests() == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(relay.requests(), 1);
  std::vector<std::future<Answer>> waiting;
  for (int i = 0; i < 3; ++i)
    waiting.push_back(start(*device, "chat_fetch_relay_messages"));

  std::thread stop([device = std::move(device)]() mutable { device.reset(); });
  for (auto& poll : waiting)
    EXPECT_EQ(answer_within(poll, 1s), error("internal bug: the command runtime has stopped"));
  EXPECT_EQ(answer_within(under_way, 10s), error("relay fetch: io: timed out after 3 s"));
  stop.join();
  EXPECT_EQ(relay.requests(), 1);
}

}  // namespace
}  // namespace uvo::testing
