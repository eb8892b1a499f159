/*
 * Checks how the command layer routes an invocation by name and where its reply comes from. A name
 * that is not in the table makes dispatch return false, drop the invocation and leave the reply
 * unanswered. identity_backup_status is answered on the calling thread, while other commands are
 * answered on worker threads. Further tests cover a device that was never started, a peer lock
 * broken by an exception, and the store helpers' write-through to the files. ThreadReply turns the
 * single answer into two futures, one for the result and one for the answering thread's id, so
 * each test can wait for either.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/command_table.h"
#include "app/store_access.h"
#include "tests/app/command_fixture.h"

namespace uvo::testing {
namespace {

// Both resolve and reject go through done, which fulfils each promise; a second answer would make
// set_value throw std::future_error.
class ThreadReply final : public Reply {
 public:
  void resolve(std::string json) override { done(true, std::move(json)); }
  void reject(std::string text) override { done(false, std::move(text)); }
  void done(bool ok, std::string text) {
    answer.set_value({ok, std::move(text)});
    thread.set_value(std::this_thread::get_id());
  }
  std::promise<Answer> answer;
  std::promise<std::thread::id> thread;
};

class Dispatcher : public CommandTest {};

TEST_F(Dispatcher, UnknownNamesAreLeftToTheShell) {
  // Each name differs from a real command only by case, a leading or trailing space, a suffix, or
  // a missing part, so lookup must be exact.
  const char* names[] = {"Pairing_peers_list",  "pairing_peers_list ",
                         " pairing_peers_list", "",
                         "chat_Send",           "chat_send ",
                         "pairing_show_qr_",    "relay_fetch_inbox_",
                         "seal_vault",          "identity_backup_status_and_more"};
  for (const char* name : names) {
    auto reply = std::make_shared<ThreadReply>();
    auto answered = reply->answer.get_future();
    EXPECT_FALSE(device.layer().dispatch(Invocation{name, "{}", reply}, device.host())) << name;
    // A use count of one means dispatch kept no copy of the reply.
    EXPECT_EQ(reply.use_count(), 1);  // the invocation was released
    // A zero wait that times out shows no answer was ever given.
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  }
}

TEST_F(Dispatcher, EveryTableNameIsKnown) {
  for (const char* name :
       {"identity_backup_status", "export_identity_backup", "import_identity_backup",
        "is_sealed_cmd", "seal_vault_cmd", "unseal_vault_cmd", "pairing_own_public_hex",
        "pairing_peers_list", "pairing_unpair", "pairing_verify_peer", "pairing_safety_number",
        "pairing_show_qr", "pairing_preview_invite", "pairing_accept_invite", "pairing_send_vault",
        "pick_vault_file", "save_vault_file", "copy_to_clipboard"})
    EXPECT_NE(find_command(name), nullptr) << name;
  for (const char* name :
       {"relay_send_to_peer", "relay_fetch_inbox", "relay_ack_envelopes", "chat_send",
        "chat_fetch_relay_messages", "chat_unread_counts", "chat_mark_read", "chat_get_history"})
    EXPECT_NE(find_command(name), nullptr) << name;
}

TEST_F(Dispatcher, BackupStatusAnswersInlineOthersOnTheWorkers) {
  auto inline_reply = std::make_shared<ThreadReply>();
  auto inline_thread = inline_reply->thread.get_future();
  ASSERT_TRUE(device.layer().dispatch(Invocation{"identity_backup_status", "", inline_reply},
                                      device.host()));
  // Being ready with a zero wait shows the reply came before dispatch returned.
  ASSERT_EQ(inline_thread.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(inline_thread.get(), std::this_thread::get_id());

  auto task_reply = std::make_shared<ThreadReply>();
  auto task_thread = task_reply->thread.get_future();
  ASSERT_TRUE(
      device.layer().dispatch(Invocation{"pairing_peers_list", "{}", task_reply}, device.host()));
  // get blocks until a worker answers, then the worker's thread id is compared.
  EXPECT_NE(task_thread.get(), std::this_thread::get_id());
}

TEST(DispatcherWithoutStates, MissingStateIsRefused) {
  // Commands that need the peer state are refused, while is_sealed_cmd uses no state and still
  // answers.
  Device device;  // not started: no state registered
  EXPECT_EQ(device.call("pairing_peers_list"),
            error("state not managed for field `state` on command `pairing_peers_list`"));
  EXPECT_EQ(device.call("is_sealed_cmd", R"({"jsonStr":"{}"})"), ok("false"));
}

TEST_F(Dispatcher, BrokenPeerLockFailsPeerCommandsOnly) {
  // A holder that leaves by an exception breaks the lock for good.
  try {
    auto guard = device.peer_state()->store.lock();
    (**guard).peers.push_back(make_peer("half", fresh_public_key()));
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  const std::string broken = "peer store mutex poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(call("identity_backup_status"), error(broken));
  EXPECT_EQ(call("pairing_peers_list"), error(broken));
  EXPECT_EQ(call("pairing_unpair", R"({"peerId":"x"})"), error(broken));
  EXPECT_EQ(call("pairing_own_public_hex"), error(broken));
  // Chat state and vault commands do not use the peer lock and keep working.
  EXPECT_TRUE(snapshot_chat_store(*device.chat_state()).ok());
  EXPECT_TRUE(record_incoming_chat(*device.chat_state(), "p", "m", "t", 1).ok());
  EXPECT_EQ(call("seal_vault_cmd", R"({"innerVaultJson":"v","sealPhrase":"p"})").ok, true);
}

TEST_F(Dispatcher, StoreHelpers) {
  PeerState& state = *device.peer_state();
  ASSERT_TRUE(ensure_identity_saved(state, device.keychain(), "Ada", "desk").ok());
  // A second call keeps the first identity's name and device, so the file still holds "Ada" and
  // "desk".
  auto again = ensure_identity_saved(state, device.keychain(), "Other", "label");
  ASSERT_TRUE(again.ok());
  auto stored = read_peer_store(read_file(device.peers_path()));
  EXPECT_EQ(stored->own_identity->name, "Ada");
  EXPECT_EQ(stored->own_identity->device, "desk");

  ASSERT_TRUE(set_last_backup_at(state, "first").ok());
  ASSERT_TRUE(set_last_backup_at(state, "second").ok());
  EXPECT_EQ(read_peer_store(read_file(device.peers_path()))->last_backup_at, "second");

  ChatState& chats = *device.chat_state();
  // Writing 501 messages against a cap of 500 drops the oldest, m0, so the conversation starts at
  // m1.
  for (int i = 0; i < 501; ++i)
    ASSERT_TRUE(record_incoming_chat(chats, "peer", "m" + std::to_string(i), "t", i).ok());
  auto conversation = *snapshot_chat_store(chats)->conversation("peer");
  ASSERT_EQ(conversation.size(), 500u);
  EXPECT_EQ(conversation.front().id, "m1");
  EXPECT_EQ(conversation.back().direction, "incoming");
  EXPECT_EQ(conversation.back().status, "delivered");
  // The chat file must match the in-memory store after the trimming.
  EXPECT_EQ(*read_chat_store(read_file(device.data_dir() / "chat-messages.json")),
            *snapshot_chat_store(chats));
}

}  // namespace
}  // namespace uvo::testing
