// The chat commands between two devices through the loopback relay, the
// relay's faults as the chat and relay commands report them, and the
// commands that only read and mark the chat store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "app/store_access.h"
#include "base/base64url.h"
#include "base/hex.h"
#include "pairing/message_id.h"
#include "tests/app/relayed_devices.h"

namespace uvo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A page's chat envelope: quotation marks and all, opaque to the commands.
const std::string kEnvelope = R"({"v":1,"ct":"q83v","iv":"AAEC"})";

// Builds the chat_send arguments; the envelope travels as a JSON string value, so the command must
// store and forward it unchanged rather than parse it.
std::string send_args(const std::string& peer_id, const std::string& text = kEnvelope) {
  return json{{"peerId", peer_id}, {"text", text}}.dump();
}

// value_of unwraps the command's answer into parsed JSON, so callers index the message list
// directly.
json history(Device& device, const std::string& peer_id) {
  return value_of(device.call("chat_get_history", peer_args(peer_id)));
}

// chat_send answers with the new id as a JSON string; a failed answer yields an empty string,
// which is_fresh_message_id rejects, so a failed send shows up as a failed id check instead of a
// parse exception.
std::string message_id_of(const Answer& answer) {
  return answer.ok ? json::parse(answer.text).get<std::string>() : std::string();
}

// Accepts exactly 24 lowercase hex digits, the form of ids a device makes itself; sender-supplied
// ids such as "m1" fail it, which is how the tests tell the two apart.
bool is_fresh_message_id(const std::string& id) {
  return id.size() == 24 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each test gets a fresh pair of devices, a and b, paired through a loopback relay; put_for_a
// drops an envelope into a's mailbox as if b sent it, skipping b's chat_send.
class ChatThroughRelay : public ::testing::Test {
 protected:
  Answer poll() { return devices.a.call("chat_fetch_relay_messages"); }
  std::string put_for_a(const std::string& envelope) {
    return put_envelope(devices.relay, devices.a_id, devices.b_id, envelope);
  }

  RelayedDevices devices;
};

// The sender stamps its own clock, so the timestamp must fall between the readings taken around
// the send; the mailbox text shows the wire form, keys in alphabetical order, with the page's
// envelope embedded as a JSON string.
TEST_F(ChatThroughRelay, MessageReachesThePeerAndIsMarkedRead) {
  std::uint64_t before = now_millis();
  Answer sent = devices.b.call("chat_send", send_args(devices.a_id));
  std::uint64_t after = now_millis();
  std::string id = message_id_of(sent);
  ASSERT_TRUE(is_fresh_message_id(id)) << sent;

  json b_history = history(devices.b, devices.a_id);
  ASSERT_EQ(b_history.size(), 1u);
  std::uint64_t timestamp = b_history[0]["timestamp"].get<std::uint64_t>();
  EXPECT_GE(timestamp, before);
  EXPECT_LE(timestamp, after);
  EXPECT_EQ(mailbox_texts(devices.relay, devices.a_id),
            std::vector<std::string>{
                R"({"msg_id":")" + id + R"(","text":)" + json(kEnvelope).dump() +
                ",\"timestamp\":" + std::to_string(timestamp) + R"(,"type":"chat-v1"})"});

  // The poll answers with the count of chat messages it recorded and acknowledges them, which is
  // why a's mailbox is empty afterwards.
  EXPECT_EQ(poll(), ok("1"));
  EXPECT_EQ(mailbox(devices.relay, devices.a_id), json::array());
  EXPECT_EQ(devices.a.call("chat_unread_counts"), ok(json{{devices.b_id, 1}}.dump()));
  // Both sides keep the same id and timestamp; only direction and status differ, "sent" for the
  // sender and "delivered" for the receiver.
  EXPECT_EQ(devices.b.call("chat_get_history", peer_args(devices.a_id)),
            ok(R"([{"id":")" + id + R"(","direction":"outgoing","text":)" + json(kEnvelope).dump() +
               ",\"timestamp\":" + std::to_string(timestamp) + R"(,"status":"sent"}])"));
  EXPECT_EQ(devices.a.call("chat_get_history", peer_args(devices.b_id)),
            ok(R"([{"id":")" + id + R"(","direction":"incoming","text":)" + json(kEnvelope).dump() +
               ",\"timestamp\":" + std::to_string(timestamp) + R"(,"status":"delivered"}])"));

  // Marking read answers null, zeroes the count and turns the status to "read"; the next poll
  // finds nothing because the first one acknowledged the envelope.
  EXPECT_EQ(devices.a.call("chat_mark_read", peer_args(devices.b_id)), ok("null"));
  EXPECT_EQ(devices.a.call("chat_unread_counts"), ok(json{{devices.b_id, 0}}.dump()));
  EXPECT_EQ(history(devices.a, devices.b_id)[0]["status"], "read");
  EXPECT_EQ(poll(), ok("0"));

  // Both files hold what memory holds.
  for (Device* device : {&devices.a, &devices.b})
    EXPECT_EQ(*read_chat_store(read_file(device->data_dir() / "chat-messages.json")),
              *snapshot_chat_store(*device->chat_state()));
}

// Fields that are missing or of the wrong kind are replaced, never rejected: a non-string msg_id
// gets a fresh id, non-string text becomes empty, and a timestamp counts only as a non-negative
// integer that fits 64 bits, so -1, 1.5, 1e3, "5" and 2^64 all fall back to the time of receipt.
TEST_F(ChatThroughRelay, MissingFieldsAreFilledIn) {
  struct Case {
    std::string envelope;
    std::string id;  // empty: a fresh id of this device
    std::string text;
    std::int64_t timestamp;  // -1: the time of receipt
  } cases[] = {
      {R"({"type":"chat-v1","text":"t","timestamp":5})", "", "t", 5},
      {R"({"type":"chat-v1","msg_id":7,"text":"t","timestamp":5})", "", "t", 5},
      {R"({"type":"chat-v1","msg_id":"m1","timestamp":0})", "m1", "", 0},
      {R"({"msg_id":"m2","text":["x"],"timestamp":6,"type":"chat-v1"})", "m2", "", 6},
      {R"({"type":"chat-v1","msg_id":"m3","text":"t"})", "m3", "t", -1},
      {R"({"type":"chat-v1","msg_id":"m4","text":"t","timestamp":-1})", "m4", "t", -1},
      {R"({"type":"chat-v1","msg_id":"m5","text":"t","timestamp":1.5})", "m5", "t", -1},
      {R"({"type":"chat-v1","msg_id":"m6","text":"t","timestamp":1e3})", "m6", "t", -1},
      {R"({"type":"chat-v1","msg_id":"m7","text":"t","timestamp":"5"})", "m7", "t", -1},
      {R"({"type":"chat-v1","msg_id":"m8","text":"t","timestamp":18446744073709551616})", "m8", "t",
       -1},
  };
  // All ten are placed before one poll, so one fetch takes them and history keeps their order,
  // which lets row i be checked against case i.
  for (const Case& c : cases)
    put_for_a(c.envelope);
  // Taken after the puts, so the receipt-time bounds bracket only the poll.
  std::uint64_t before = now_millis();
  EXPECT_EQ(poll(), ok(std::to_string(std::size(cases))));
  std::uint64_t after = now_millis();
  json recorded = history(devices.a, devices.b_id);
  ASSERT_EQ(recorded.size(), std::size(cases));
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const Case& c = cases[i];
    std::string id = recorded[i]["id"].get<std::string>();
    if (c.id.empty())
      EXPECT_TRUE(is_fresh_message_id(id)) << c.envelope;
    else
      EXPECT_EQ(id, c.id);
    EXPECT_EQ(recorded[i]["text"], c.text) << c.envelope;
    std::uint64_t timestamp = recorded[i]["timestamp"].get<std::uint64_t>();
    if (c.timestamp < 0) {
      EXPECT_GE(timestamp, before) << c.envelope;
      EXPECT_LE(timestamp, after) << c.envelope;
    } else {
      EXPECT_EQ(timestamp, static_cast<std::uint64_t>(c.timestamp)) << c.envelope;
    }
    EXPECT_EQ(recorded[i]["status"], "delivered");
  }
}

// Only a JSON object whose "type" is the string "chat-v1" is taken; anything else, including
// non-JSON, arrays, other versions and a non-string type, stays in the mailbox unacknowledged and
// in its order, and opens no conversation.
TEST_F(ChatThroughRelay, OtherEnvelopesStayForTheInbox) {
  const std::vector<std::string> others = {
      R"({"type":"vault-transfer","vault_bytes_b64":"aGk"})",
      "not json",
      R"(["chat-v1"])",
      R"({"type":"chat-v2","text":"t"})",
      R"({"type":["chat-v1"]})",
  };
  for (const std::string& envelope : others)
    put_for_a(envelope);
  EXPECT_EQ(poll(), ok("0"));
  EXPECT_EQ(mailbox_texts(devices.relay, devices.a_id), others);
  EXPECT_EQ(devices.a.call("chat_unread_counts"), ok("{}"));
}

// One fetch takes the first fifty; a chat message behind them waits.
TEST_F(ChatThroughRelay, PollFetchesOnce) {
  for (int i = 0; i < 50; ++i)
    put_for_a("vault " + std::to_string(i));
  put_for_a(R"({"type":"chat-v1","msg_id":"late","text":"t","timestamp":1})");
  EXPECT_EQ(poll(), ok("0"));
  // All 51 remain: the fifty non-chat envelopes are never acknowledged and the chat message was
  // outside the fetched page, so the poll does not go back for another page.
  EXPECT_EQ(mailbox(devices.relay, devices.a_id).size(), 51u);
}

// A chat envelope from an unpaired sender is acknowledged and discarded without a conversation,
// while that sender's non-chat envelope stays for the inbox; the paired peer's message is still
// counted.
TEST_F(ChatThroughRelay, StrangersChatIsAcknowledgedAndDropped) {
  std::string stranger = to_hex(fresh_public_key());
  put_envelope(devices.relay, devices.a_id, stranger,
               R"({"type":"chat-v1","msg_id":"s1","text":"spam","timestamp":1})");
  put_envelope(devices.relay, devices.a_id, stranger,
               R"({"type":"vault-transfer","vault_bytes_b64":"aGk"})");
  put_for_a(R"({"type":"chat-v1","msg_id":"b1","text":"hello","timestamp":2})");
  EXPECT_EQ(poll(), ok("1"));
  EXPECT_EQ(mailbox_texts(devices.relay, devices.a_id),
            std::vector<std::string>{R"({"type":"vault-transfer","vault_bytes_b64":"aGk"})"});
  EXPECT_EQ(devices.a.call("chat_unread_counts"), ok(json{{devices.b_id, 1}}.dump()));
  EXPECT_EQ(history(devices.a, stranger), json::array());

  // Once unpaired, a former peer is a stranger too.
  ASSERT_TRUE(devices.a.call("pairing_unpair", peer_args(devices.b_id)).ok);
  // b2 is acknowledged and dropped like a stranger's: the mailbox keeps only the stranger's vault
  // envelope, and the history still holds just b1.
  put_for_a(R"({"type":"chat-v1","msg_id":"b2","text":"again","timestamp":3})");
  EXPECT_EQ(poll(), ok("0"));
  EXPECT_EQ(mailbox(devices.relay, devices.a_id).size(), 1u);
  EXPECT_EQ(history(devices.a, devices.b_id).size(), 1u);
}

// relay_fetch_inbox lists only the non-chat envelope although the chat message waits too;
// acknowledging that single id leaves the chat message for the poll, which still counts it.
TEST_F(ChatThroughRelay, InboxLeavesChatToThePoll) {
  ASSERT_TRUE(devices.b.call("chat_send", send_args(devices.a_id)).ok);
  ASSERT_TRUE(
      devices.b
          .call(
              "relay_send_to_peer",
              json{{"peerId", devices.a_id}, {"vaultBytes", {104, 105}}, {"filename", "v"}}.dump())
          .ok);
  json items = value_of(devices.a.call("relay_fetch_inbox"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["payload"], "hi");
  ASSERT_TRUE(devices.a.call("relay_ack_envelopes", json{{"idsHex", {items[0]["id"]}}}.dump()).ok);
  EXPECT_EQ(poll(), ok("1"));
}

// 501 sends push out the oldest: m0 is gone, so kept[i] holds ids[i + 1], e.g. kept[0] is m1 and
// kept[499] is m500.
TEST_F(ChatThroughRelay, ConversationKeepsTheLatest500) {
  std::vector<std::string> ids;
  for (int i = 0; i < 501; ++i) {
    Answer sent = devices.b.call("chat_send", send_args(devices.a_id, "m" + std::to_string(i)));
    ASSERT_TRUE(sent.ok) << sent;
    ids.push_back(message_id_of(sent));
  }
  json kept = history(devices.b, devices.a_id);
  ASSERT_EQ(kept.size(), 500u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i]["id"], ids[i + 1]);
    EXPECT_EQ(kept[i]["text"], "m" + std::to_string(i + 1));
  }
}

// A poll whose write fails records and acknowledges nothing, so the next
// poll records the message, counts it and shows it; a send whose first write
// fails keeps and sends nothing. Meanwhile the device shows what the next
// launch reads back.
TEST_F(ChatThroughRelay, AFailedWriteKeepsNothingThatTheFileLacks) {
  put_for_a(R"({"type":"chat-v1","msg_id":"w1","text":"t","timestamp":1})");
  // A directory where the store's temporary file goes makes every chat-store write fail with
  // "write: Is a directory".
  const auto blocker = devices.a.data_dir() / "chat-messages.json.tmp";
  std::filesystem::create_directory(blocker);
  const std::string write_failed = "write: Is a directory";
  EXPECT_EQ(poll(), error(write_failed));
  // The failed poll acknowledged nothing, so the relay still holds the message.
  EXPECT_EQ(mailbox(devices.relay, devices.a_id).size(), 1u);
  // The send fails at its first write, before any relay call, so b's mailbox stays empty.
  EXPECT_EQ(devices.a.call("chat_send", send_args(devices.b_id)), error(write_failed));
  EXPECT_EQ(mailbox(devices.relay, devices.b_id), json::array());
  // Checked before and after a restart: memory and the file both hold no message and no count.
  for (int launch = 0; launch < 2; ++launch) {
    EXPECT_EQ(history(devices.a, devices.b_id), json::array()) << launch;
    EXPECT_EQ(devices.a.call("chat_unread_counts"), ok("{}")) << launch;
    ASSERT_TRUE(devices.a.restart().ok());
  }

  // With the blocker gone, the same envelope is fetched again, recorded under the sender's id w1,
  // counted and acknowledged.
  std::filesystem::remove(blocker);
  EXPECT_EQ(poll(), ok("1"));
  EXPECT_EQ(mailbox(devices.relay, devices.a_id), json::array());
  json stored = history(devices.a, devices.b_id);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], "w1");
  EXPECT_EQ(devices.a.call("chat_unread_counts"), ok(json{{devices.b_id, 1}}.dump()));
  EXPECT_EQ(*read_chat_store(read_file(devices.a.data_dir() / "chat-messages.json")),
            *snapshot_chat_store(*devices.a.chat_state()));
}

// The file's inode: every write replaces the file, and with it the inode.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// A command whose change leaves a store as it was writes nothing: with
// neither store writable, as on a full disk, the commands that only use the
// identity or find nothing new still answer, and the files stay untouched.
TEST_F(ChatThroughRelay, CommandsThatChangeNothingWriteNothing) {
  // The send and the verification come first, so both files exist and the peer is already
  // verified; after that any write would both fail the command and change a file's inode.
  Device& a = devices.a;
  ASSERT_TRUE(a.call("chat_send", send_args(devices.b_id)).ok);
  ASSERT_TRUE(a.call("pairing_verify_peer", peer_args(devices.b_id)).ok);
  const auto peers_file = a.data_dir() / "peers.json";
  const auto chat_file = a.data_dir() / "chat-messages.json";
  const ino_t peers_inode = inode_of(peers_file);
  const ino_t chat_inode = inode_of(chat_file);
  for (const auto& file : {peers_file, chat_file})
    std::filesystem::create_directory(file.string() + ".tmp");
  struct Case {
    const char* command;
    std::string args;
  };
  const Case cases[] = {
      {"pairing_own_public_hex", "{}"},
      {"pairing_safety_number", peer_args(devices.b_id)},
      {"relay_fetch_inbox", "{}"},
      {"chat_fetch_relay_messages", "{}"},
      {"pairing_verify_peer", peer_args(devices.b_id)},  // verified already
  };
  // An attempted write would fail the command, so every ok answer together with the unchanged
  // inodes shows that nothing was written.
  for (const Case& c : cases) {
    Answer answer = a.call(c.command, c.args);
    EXPECT_TRUE(answer.ok) << c.command << ": " << answer.text;
  }
  EXPECT_EQ(inode_of(peers_file), peers_inode);
  EXPECT_EQ(inode_of(chat_file), chat_inode);
  for (const auto& file : {peers_file, chat_file})
    std::filesystem::remove(file.string() + ".tmp");
}

// A message that reached the relay but whose "sent" cannot be written shows
// "failed" at once, as the next launch reads the file's "sending": the
// running app and a restart agree, and no message stays "sending" once its
// send has ended.
TEST_F(ChatThroughRelay, ASendWhoseLastWriteFailsShowsWhatTheNextLaunchShows) {
  // The relay's "hold" fault keeps the send in flight, so the test can inspect and block the store
  // before the relay answers.
  Device& a = devices.a;
  devices.relay.set_fault(R"({"fault":"hold"})");
  const int requests = devices.relay.requests();
  auto reply = std::make_shared<FutureReply>();
  auto answer = reply->answer();
  // Dispatched through a FutureReply rather than call, so this thread does not wait for the held
  // send.
  a.layer().dispatch(Invocation{"chat_send", send_args(devices.b_id), reply}, a.host());
  // Polls every 10 ms for up to 20 s until the relay counts the request; the message must already
  // show "sending" by then.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (devices.relay.requests() == requests && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(devices.relay.requests(), requests) << "the send never reached the relay";
  EXPECT_EQ(history(a, devices.b_id)[0]["status"], "sending");

  const auto blocker = a.data_dir() / "chat-messages.json.tmp";
  std::filesystem::create_directory(blocker);
  // Releasing lets the relay store the message, so b's mailbox gets it, while the following "sent"
  // write hits the blocker and the command fails.
  devices.relay.control(R"({"release":true})");
  EXPECT_EQ(answer.get(), error("write: Is a directory"));
  EXPECT_EQ(mailbox(devices.relay, devices.b_id).size(), 1u);
  for (int launch = 0; launch < 2; ++launch) {
    EXPECT_EQ(history(a, devices.b_id)[0]["status"], "failed") << launch;
    ASSERT_TRUE(a.restart().ok());
  }
  std::filesystem::remove(blocker);
  // Restores the relay and the data directory for the fixture's teardown.
  devices.relay.set_fault(R"({"fault":"none"})");
}

// A relay that hands an envelope out twice in one page, and again in the
// next, as after a crash before the acknowledgement: each message is stored
// once, the device's own messages stay, and every copy is acknowledged.
TEST_F(ChatThroughRelay, AnEnvelopeDeliveredAgainIsRecordedOnce) {
  // An outgoing message of a's own comes first, so the test can show that dropping copies leaves
  // it alone.
  std::string own = message_id_of(devices.a.call("chat_send", send_args(devices.b_id)));
  ASSERT_TRUE(is_fresh_message_id(own));
  put_for_a(R"({"type":"chat-v1","msg_id":"r1","text":"one","timestamp":1})");
  put_for_a(R"({"type":"chat-v1","msg_id":"r2","text":"two","timestamp":2})");
  // With this fault each page hands envelopes out twice and, with "keep", again in the next fetch;
  // the first poll records r1 and r2 once, the second finds only copies and records none.
  devices.relay.set_fault(R"({"fault":"replay","times":2,"keep":true})");
  EXPECT_EQ(poll(), ok("2"));
  EXPECT_EQ(poll(), ok("0"));
  devices.relay.set_fault(R"({"fault":"none"})");
  // With the fault cleared the mailbox is empty, so every copy was acknowledged even though only
  // two were recorded.
  EXPECT_EQ(poll(), ok("0"));
  EXPECT_EQ(mailbox(devices.relay, devices.a_id), json::array());

  json stored = history(devices.a, devices.b_id);
  ASSERT_EQ(stored.size(), 3u) << stored;
  EXPECT_EQ(stored[0]["id"], own);
  EXPECT_EQ(stored[0]["status"], "sent");
  EXPECT_EQ(stored[1]["id"], "r1");
  EXPECT_EQ(stored[2]["id"], "r2");
  EXPECT_EQ(devices.a.call("chat_unread_counts"), ok(json{{devices.b_id, 2}}.dump()));
  EXPECT_EQ(*read_chat_store(read_file(devices.a.data_dir() / "chat-messages.json")),
            *snapshot_chat_store(*devices.a.chat_state()));
}

// Only the sender's id tells a copy: a message without one is new each time.
TEST_F(ChatThroughRelay, AMessageWithoutAnIdIsNeverTakenForACopy) {
  // Without msg_id each delivered copy gets its own fresh id, so the two replays give two stored
  // messages and a count of 2.
  put_for_a(R"({"type":"chat-v1","text":"same","timestamp":1})");
  devices.relay.set_fault(R"({"fault":"replay","times":2})");
  EXPECT_EQ(poll(), ok("2"));
  EXPECT_EQ(mailbox(devices.relay, devices.a_id), json::array());
  json stored = history(devices.a, devices.b_id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(is_fresh_message_id(stored[0]["id"].get<std::string>()));
  EXPECT_TRUE(is_fresh_message_id(stored[1]["id"].get<std::string>()));
  EXPECT_NE(stored[0]["id"], stored[1]["id"]);
}

// Poisoning a's peer store fails the two commands that need peers, with the lock's cause appended;
// commands that use only the chat store still answer, and the failed send is still stored as
// "failed".
TEST_F(ChatThroughRelay, BrokenLocksFailTheirCommandsOnly) {
  const std::string cause = ": poisoned lock: another task failed inside";
  devices.a.peer_state()->store.poison();
  EXPECT_EQ(devices.a.call("chat_send", send_args(devices.b_id)),
            error("peer store mutex poisoned" + cause));
  EXPECT_EQ(poll(), error("peer store mutex poisoned" + cause));
  EXPECT_EQ(devices.a.call("chat_unread_counts"), ok(json{{devices.b_id, 0}}.dump()));
  EXPECT_EQ(devices.a.call("chat_mark_read", peer_args(devices.b_id)), ok("null"));
  EXPECT_EQ(history(devices.a, devices.b_id)[0]["status"], "failed");

  put_envelope(devices.relay, devices.b_id, devices.a_id,
               R"({"type":"chat-v1","msg_id":"m","text":"t","timestamp":1})");
  // With b's chat store poisoned every chat command fails the same way, and the relay is
  // untouched: the envelope for b stays and nothing reaches a.
  devices.b.chat_state()->store.poison();
  const Answer broken = error("chat store mutex poisoned" + cause);
  EXPECT_EQ(devices.b.call("chat_send", send_args(devices.a_id)), broken);
  EXPECT_EQ(devices.b.call("chat_fetch_relay_messages"), broken);
  EXPECT_EQ(devices.b.call("chat_unread_counts"), broken);
  EXPECT_EQ(devices.b.call("chat_mark_read", peer_args(devices.a_id)), broken);
  EXPECT_EQ(devices.b.call("chat_get_history", peer_args(devices.a_id)), broken);
  EXPECT_EQ(mailbox(devices.relay, devices.b_id).size(), 1u);
  EXPECT_EQ(mailbox(devices.relay, devices.a_id), json::array());
}

// Every failure after the message was stored leaves it "failed", with the
// failing step's text.
TEST(ChatSendFailure, MarksTheMessageFailed) {
  // Each case starts a fresh device with its own settings against one shared relay; bad_symbol's
  // key is not base64url and short_key decodes to 31 bytes.
  KeyPair relay_key = generate_keypair();
  test::LoopbackRelay relay(relay_key);
  StoredPeer bad_symbol = make_peer("Bad", fresh_public_key());
  bad_symbol.static_pk = "a!";
  StoredPeer short_key = make_peer("Short", fresh_public_key());
  short_key.static_pk = b64url_encode(std::string(31, 'k'));
  StoredPeer good = make_peer("Good", fresh_public_key());
  // Binds to port 0 for a free port and releases it when the lambda returns, so a connection there
  // is refused.
  auto closed_port = [] {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
  };
  NetworkSettings refused = settings_for(relay);
  refused.relay.port = closed_port();
  NetworkSettings bad_key = settings_for(relay);
  // An 'x' in the first place makes the pinned key's hex unparsable.
  bad_key.relay.static_pk_hex[0] = 'x';
  NetworkSettings other_key = settings_for(relay);
  // A well-formed key from another pair, so the handshake with the relay fails.
  other_key.relay.static_pk_hex = to_hex(fresh_public_key());
  struct Case {
    NetworkSettings settings;
    std::string fault;
    std::string peer_id;
    std::string text;
    int requests;  // the request frames that reach the relay
  } cases[] = {
      {settings_for(relay), "", "nobody", "unknown peer: nobody", 0},
      {settings_for(relay), "", bad_symbol.id, "bad peer static_pk: Invalid symbol 33, offset 1.",
       0},
      {settings_for(relay), "", short_key.id, "peer static_pk not 32 bytes", 0},
      {bad_key, "", good.id, "hex byte 0: invalid digit found in string", 0},
      {refused, "", good.id, "relay deliver: io: Connection refused", 0},
      {other_key, "", good.id, "relay deliver: pairing: io: early eof", 0},
      {settings_for(relay), R"({"fault":"error","code":"full","msg":"mailbox full"})", good.id,
       "relay deliver: relay: full: mailbox full", 1},
      {settings_for(relay), R"({"fault":"close"})", good.id,
       "relay deliver: pairing: io: early eof", 1},
  };
  for (const Case& c : cases) {
    // An empty fault resets the shared relay, so a previous case's fault does not carry over.
    relay.set_fault(c.fault.empty() ? R"({"fault":"none"})" : c.fault);
    int requests = relay.requests();
    Device device(c.settings);
    ASSERT_TRUE(device.start().ok());
    for (const StoredPeer& peer : {bad_symbol, short_key, good})
      add_peer(device, peer);
    // Even an unknown peer id leaves one stored outgoing "failed" message under that id, as the
    // following checks show.
    EXPECT_EQ(device.call("chat_send", send_args(c.peer_id)), error(c.text));
    // Only faults raised by the relay after the handshake see the request frame; key, symbol,
    // connection and handshake failures send none.
    EXPECT_EQ(relay.requests() - requests, c.requests) << c.text;
    json stored = history(device, c.peer_id);
    ASSERT_EQ(stored.size(), 1u) << c.text;
    EXPECT_EQ(stored[0]["status"], "failed") << c.text;
    EXPECT_EQ(stored[0]["direction"], "outgoing");
    EXPECT_EQ(*read_chat_store(read_file(device.data_dir() / "chat-messages.json")),
              *snapshot_chat_store(*device.chat_state()));
  }
}

// A relay that takes a request and never answers fails each command once the
// shortened bound has passed.
TEST(RelayStall, EveryExchangeGivesUpAtTheBound) {
  // The 300 ms bound shortens the wait; both a stall after the request and one during the
  // handshake must fail each command with its step's prefix, taking at least the bound but well
  // under 5 s.
  RelayedDevices devices(300ms);
  const std::string timed_out = "io: timed out after 300 ms";
  for (const char* fault : {R"({"fault":"stall"})", R"({"fault":"stall-handshake"})"}) {
    devices.relay.set_fault(fault);
    struct Case {
      std::string command;
      std::string args;
      std::string text;
    } cases[] = {
        {"chat_send", send_args(devices.a_id), "relay deliver: " + timed_out},
        {"chat_fetch_relay_messages", "{}", "relay fetch: " + timed_out},
        {"relay_send_to_peer",
         json{{"peerId", devices.a_id}, {"vaultBytes", {1}}, {"filename", "v"}}.dump(),
         "relay deliver: " + timed_out},
        {"relay_fetch_inbox", "{}", "relay fetch: " + timed_out},
        {"relay_ack_envelopes", R"({"idsHex":[]})", "relay ack: " + timed_out},
    };
    for (const Case& c : cases) {
      auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(devices.b.call(c.command, c.args), error(c.text)) << fault;
      auto took = std::chrono::steady_clock::now() - started;
      EXPECT_GE(took, 300ms);
      EXPECT_LT(took, 5s);
    }
  }
  // Only chat_send stores messages, once per fault, so two outgoing messages remain, both
  // "failed".
  json sent = history(devices.b, devices.a_id);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["status"], "failed");
  EXPECT_EQ(sent[1]["status"], "failed");
}

// With a wrong pinned key the handshake ends in early eof for every relay command, and the relay
// counts no request, so nothing is sent before the relay proves its key.
TEST(RelayPinning, WrongKeyFailsInTheHandshake) {
  KeyPair relay_key = generate_keypair();
  test::LoopbackRelay relay(relay_key);
  NetworkSettings settings = settings_for(relay);
  settings.relay.static_pk_hex = to_hex(fresh_public_key());
  Device device(settings);
  ASSERT_TRUE(device.start().ok());
  EXPECT_EQ(device.call("chat_fetch_relay_messages"), error("relay fetch: pairing: io: early eof"));
  EXPECT_EQ(device.call("relay_fetch_inbox"), error("relay fetch: pairing: io: early eof"));
  EXPECT_EQ(device.call("relay_ack_envelopes", R"({"idsHex":[]})"),
            error("relay ack: pairing: io: early eof"));
  EXPECT_EQ(relay.requests(), 0);
}

// Uses CommandTest's single device, whose commands here only read and mark the chat store.
class ChatStoreCommands : public CommandTest {};

// Reads of an empty store create no file; marking read on a missing conversation writes the empty
// store, shown here in its exact two-space indented form.
TEST_F(ChatStoreCommands, EmptyAndMissingConversations) {
  EXPECT_EQ(call("chat_unread_counts"), ok("{}"));
  EXPECT_EQ(call("chat_get_history", peer_args("nobody")), ok("[]"));
  EXPECT_FALSE(std::filesystem::exists(device.data_dir() / "chat-messages.json"));
  EXPECT_EQ(call("chat_mark_read", peer_args("nobody")), ok("null"));
  EXPECT_EQ(read_file(device.data_dir() / "chat-messages.json"),
            "{\n  \"schema\": \"UVO-CHAT-V1\",\n  \"conversations\": {}\n}");
}

TEST_F(ChatStoreCommands, OnlyIncomingMessagesNotYetReadCount) {
  ChatState& chats = *device.chat_state();
  {
    // The scope releases the lock before the commands run, since they take the same store lock.
    auto guard = chats.store.lock();
    ASSERT_TRUE(guard.ok());
    (**guard).append("p1", {"1", "outgoing", "t", 1, "sent"});
    (**guard).append("p2", {"2", "incoming", "t", 1, "read"});
    (**guard).append("p2", {"3", "incoming", "t", 1, "delivered"});
    (**guard).append("p2", {"4", "outgoing", "t", 1, "failed"});
    (**guard).append("p2", {"5", "incoming", "t", 1, "delivered"});
  }
  // Only incoming messages still "delivered" count: p2 has ids 3 and 5, and p1 shows 0 because its
  // conversation holds only an outgoing message.
  EXPECT_EQ(call("chat_unread_counts"), ok(R"({"p1":0,"p2":2})"));
  EXPECT_EQ(call("chat_mark_read", peer_args("p2")), ok("null"));
  EXPECT_EQ(call("chat_unread_counts"), ok(R"({"p1":0,"p2":0})"));
  json statuses = json::array();
  for (const json& message : json::parse(call("chat_get_history", peer_args("p2")).text))
    statuses.push_back(message["status"]);
  // Marking read turns only the incoming "delivered" messages to "read" and leaves the outgoing
  // "failed" one as it was.
  EXPECT_EQ(statuses, json({"read", "read", "failed", "read"}));
}

}  // namespace
}  // namespace uvo::testing
