#include "app/chat_commands.h"

#include <algorithm>
#include <optional>

#include "app/peer_lookup.h"
#include "app/relay_access.h"
#include "app/store_access.h"
#include "base/hex.h"
#include "base/json_text.h"
#include "pairing/message_id.h"
#include "relay/relay_payloads.h"

namespace uvo {

namespace {

bool is_unread(const ChatMessage& message) {
  return message.direction == "incoming" && message.status != "read";
}

// Finds the message by its id, since other commands may have changed the
// conversation meanwhile; a message that has been trimmed away stays gone.
Result<void> set_outgoing_status(ChatState& state, const std::string& peer_id,
                                 const std::string& message_id, const char* status) {
  return change_conversation(state, peer_id, [&](Conversation& messages) {
    auto found = std::find_if(messages.begin(), messages.end(),
                              [&](const ChatMessage& m) { return m.id == message_id; });
    if (found == messages.end())
      return false;
    found->status = status;
    return true;
  });
}

// A send has ended, but its status could not be written: the file still
// says "sending", which reads back as "failed" once no send is in flight, as
// the next launch shows it. Memory says so at once, so that the running app
// and a restart agree; the next write of the conversation stores it.
void show_unrecorded_send_as_failed(ChatState& state, const std::string& peer_id,
                                    const std::string& message_id) {
  auto guard = state.store.lock();
  if (!guard)
    return;
  auto& conversations = (**guard).conversations;
  auto found = conversations.find(peer_id);
  if (found == conversations.end())
    return;
  for (ChatMessage& message : found->second)
    if (message.id == message_id && message.status == "sending")
      message.status = "failed";
}

// A copy of one conversation; empty when there is none.
Result<Conversation> snapshot_conversation(ChatState& state, const std::string& peer_id) {
  auto guard = state.store.lock();
  if (!guard)
    return fail(chat_lock_error(guard.error()));
  const Conversation* found = (**guard).conversation(peer_id);
  return found ? clone_conversation(*found) : Conversation{};
}

// Everything of chat_send that follows the append, up to the relay's answer.
asio::awaitable<Result<void>> deliver_chat(std::shared_ptr<CommandCall> call, PeerState& peers,
                                           const std::string& peer_id, RelayChatPayload payload) {
  auto to = stored_peer_key32(peers, peer_id);
  if (!to)
    co_return to.failure();
  auto client = co_await relay_client_for(peers, call->keychain(), call->network().relay);
  if (!client)
    co_return client.failure();
  std::string text = encode_relay_chat_payload(payload);
  Bytes envelope(text.begin(), text.end());
  auto delivered = co_await client->deliver(*to, std::move(envelope));
  if (!delivered)
    co_return fail("relay deliver: " + delivered.error().display());
  co_return Result<void>{};
}

// The ids of the stored peers, from a copy of the store.
Result<std::vector<std::string>> stored_peer_ids(PeerState& state) {
  auto store = snapshot_peer_store(state);
  if (!store)
    return store.failure();
  std::vector<std::string> ids;
  for (const StoredPeer& peer : store->peers)
    ids.push_back(peer.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

struct PollOutcome {
  std::uint32_t recorded = 0;
  std::vector<Id16> to_ack;  // in the order of the page
};

// Records the chat envelopes of stored peers. Those of strangers are only
// acknowledged: kept, they would come back on every poll.
Result<PollOutcome> record_chat_envelopes(ChatState& chats, const InboxPage& page,
                                          const std::vector<std::string>& peer_ids) {
  PollOutcome outcome;
  for (const InboxEnvelope& envelope : page.envelopes) {
    std::optional<ReceivedChat> chat = read_chat_payload(envelope_text(envelope.envelope));
    if (!chat)
      continue;
    std::string sender = to_hex(envelope.from);
    if (!std::binary_search(peer_ids.begin(), peer_ids.end(), sender)) {
      outcome.to_ack.push_back(envelope.id);
      continue;
    }
    auto fresh =
        record_incoming_chat(chats, sender, chat->msg_id ? *chat->msg_id : chats.message_ids.next(),
                             chat->text, chat->timestamp ? *chat->timestamp : now_millis());
    if (!fresh)
      return fresh.failure();
    outcome.to_ack.push_back(envelope.id);
    if (*fresh)
      ++outcome.recorded;
  }
  return outcome;
}

}  // namespace

asio::awaitable<Result<std::string>> chat_send(std::shared_ptr<CommandCall> call) {
  auto peers = call->state<PeerState>("peerState");
  if (!peers)
    co_return peers.failure();
  auto chats = call->state<ChatState>("chatState");
  if (!chats)
    co_return chats.failure();
  auto texts = text_args(*call, {"peerId", "text"});
  if (!texts)
    co_return texts.failure();
  auto& [peer_id, text] = *texts;

  const std::string id = (*chats)->message_ids.next();
  const std::uint64_t timestamp = now_millis();
  ChatMessage message{
      .id = id, .direction = "outgoing", .text = text, .timestamp = timestamp, .status = "sending"};
  // A message that could not be stored is not sent: nothing would show it.
  auto stored = change_conversation(**chats, peer_id, [&](Conversation& messages) {
    append_message(messages, std::move(message));
    return true;
  });
  if (!stored)
    co_return stored.failure();
  RelayChatPayload payload{id, std::move(text), timestamp};
  auto sent = co_await deliver_chat(call, **peers, peer_id, std::move(payload));
  auto marked = set_outgoing_status(**chats, peer_id, id, sent ? "sent" : "failed");
  if (!marked)
    show_unrecorded_send_as_failed(**chats, peer_id, id);
  if (!sent)
    co_return sent.failure();
  if (!marked)
    co_return marked.failure();
  co_return json_string(id);
}

asio::awaitable<Result<std::string>> chat_fetch_relay_messages(std::shared_ptr<CommandCall> call) {
  auto peers = call->state<PeerState>("peerState");
  if (!peers)
    co_return peers.failure();
  auto chats = call->state<ChatState>("chatState");
  if (!chats)
    co_return chats.failure();
  // Polls side by side would each record the same page before either
  // acknowledges it.
  std::optional<SerialGate::Turn> turn = co_await call->chat_polls().enter();
  if (!turn)
    co_return fail(std::string(kRuntimeStopped));
  // The page polls on its own timer: nobody asked for a prompt just now.
  auto client = co_await relay_client_for(**peers, call->keychain(), call->network().relay,
                                          KeychainCaller::Timer);
  if (!client)
    co_return client.failure();
  auto page = co_await client->fetch(RELAY_FETCH_LIMIT);
  if (!page)
    co_return fail("relay fetch: " + page.error().display());
  auto peer_ids = stored_peer_ids(**peers);
  if (!peer_ids)
    co_return peer_ids.failure();
  auto outcome = record_chat_envelopes(**chats, *page, *peer_ids);
  if (!outcome)
    co_return outcome.failure();
  if (!outcome->to_ack.empty()) {
    // A failed acknowledgement only means the same envelopes come again.
    auto acked = co_await client->ack(std::move(outcome->to_ack));
    (void)acked;
  }
  co_return std::to_string(outcome->recorded);
}

Result<std::string> chat_unread_counts(CommandCall& call) {
  auto chats = call.state<ChatState>("chatState");
  if (!chats)
    return chats.failure();
  auto store = snapshot_chat_store(**chats);
  if (!store)
    return store.failure();
  nlohmann::json counts = nlohmann::json::object();
  for (const auto& [peer_id, messages] : store->conversations)
    counts[peer_id] = std::count_if(messages.begin(), messages.end(), is_unread);
  return json_text(counts);
}

Result<std::string> chat_mark_read(CommandCall& call) {
  auto chats = call.state<ChatState>("chatState");
  if (!chats)
    return chats.failure();
  auto peer_id = text_arg(call, "peerId");
  if (!peer_id)
    return peer_id.failure();
  auto marked = change_conversation(**chats, *peer_id, [](Conversation& messages) {
    for (ChatMessage& message : messages)
      if (is_unread(message))
        message.status = "read";
    return true;
  });
  if (!marked)
    return marked.failure();
  return json_null();
}

Result<std::string> chat_get_history(CommandCall& call) {
  auto chats = call.state<ChatState>("chatState");
  if (!chats)
    return chats.failure();
  auto peer_id = text_arg(call, "peerId");
  if (!peer_id)
    return peer_id.failure();
  auto messages = snapshot_conversation(**chats, *peer_id);
  if (!messages)
    return messages.failure();
  return conversation_json(*messages);
}

}  // namespace uvo
