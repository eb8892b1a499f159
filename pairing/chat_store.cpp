#include "pairing/chat_store.h"

#include <algorithm>

#include "base/atomic_file.h"
#include "base/json_record.h"

namespace uvo {
namespace {

// A field added to the message goes into ChatMessage and here, which gives
// it to the file and to chat_get_history's answer alike. It must be
// Presence::Optional: the history files already written lack it, and a
// required field would fail every one of them at start-up. The page's
// HISTORY_FIELDS (chat-ui.js) only decides when the open conversation is
// drawn again: when a field that it names changes.
const json::Field<ChatMessage> kMessageFields[] = {
    json::text_field(&ChatMessage::id, "id"),
    json::text_field(&ChatMessage::direction, "direction"),
    json::text_field(&ChatMessage::text, "text"),
    json::uint_field(&ChatMessage::timestamp, "timestamp"),
    json::text_field(&ChatMessage::status, "status"),
};
constexpr json::Record<ChatMessage> kMessage{
    {.expecting = "a chat message object", .missing_first = true}, kMessageFields};

const json::Field<ChatStore> kChatStoreFields[] = {
    json::text_field(&ChatStore::schema, "schema"),
    // A peer id given twice: the later list replaces the earlier one.
    json::map_field(&ChatStore::conversations, "conversations", "a map of conversations",
                    json::list_element("a list of chat messages", json::record_element(kMessage))),
};
constexpr json::Record<ChatStore> kChatStore{
    {.expecting = "a chat store object", .missing_first = true}, kChatStoreFields};

// The store is large and rewritten on every message, so it goes out in
// pieces as it is written, straight from the store. Fails with "chat store
// encode: {}".
Result<void> write_chat_store(TextSink& sink, const ChatStore& store) {
  auto written =
      json::write_record_to(sink, store, kChatStore, json::Layout::Indented, json::Utf8::Strict);
  if (!written)
    return fail("chat store encode: " + written.error());
  return {};
}

std::string failure_text(const AtomicWriteError& error) {
  switch (error.step) {
    case AtomicWriteError::Step::CreateFolder:
      return "mkdir: " + error.code.message();
    case AtomicWriteError::Step::Rename:
      return "rename: " + error.code.message();
    case AtomicWriteError::Step::Encode:
      return error.message;
    default:
      return "write: " + error.code.message();
  }
}

}  // namespace

ChatStore ChatStore::empty() {
  ChatStore store;
  store.schema = kChatStoreSchema;
  return store;
}

void append_message(Conversation& messages, ChatMessage message) {
  // Room is made first, so that a full conversation keeps its buffer rather
  // than moving to one twice its size.
  if (messages.size() >= kMaxMessagesPerConversation) {
    auto excess = static_cast<std::ptrdiff_t>(messages.size() - kMaxMessagesPerConversation + 1);
    messages.erase(messages.begin(), messages.begin() + excess);
  }
  messages.push_back(std::move(message));
}

bool holds_incoming(const Conversation& messages, std::string_view message_id) {
  return std::any_of(messages.begin(), messages.end(), [&](const ChatMessage& message) {
    return message.direction == "incoming" && message.id == message_id;
  });
}

void ChatStore::append(std::string_view peer_id, ChatMessage message) {
  auto found = conversations.find(peer_id);
  if (found == conversations.end())
    found = conversations.emplace(std::string(peer_id), Conversation{}).first;
  append_message(found->second, std::move(message));
}

const Conversation* ChatStore::conversation(std::string_view peer_id) const {
  auto found = conversations.find(peer_id);
  return found == conversations.end() ? nullptr : &found->second;
}

Result<void> ChatStore::save(const std::filesystem::path& path,
                             const FileSyscalls& syscalls) const {
  // The temporary file is created private anyway; failing to set its mode
  // again does not stop a save of already encrypted envelopes.
  AtomicWriteOptions options;
  options.mode_required = false;
  options.syscalls = syscalls;
  auto written = write_file_atomically(
      path, [this](TextSink& sink) { return write_chat_store(sink, *this); }, options);
  if (!written)
    return fail(failure_text(written.error()));
  return {};
}

Conversation clone_conversation(const Conversation& messages) {
  return Conversation(messages.begin(), messages.end());
}

std::string conversation_json(const Conversation& messages) {
  std::string text;
  json::Writer writer(text, json::Layout::Compact, json::Utf8::Lossy);
  json::list_element("a list of chat messages", json::record_element(kMessage))
      .write(messages, writer);
  return text;
}

Result<std::string> encode_chat_store(const ChatStore& store) {
  StringSink sink;
  auto written = write_chat_store(sink, store);
  if (!written)
    return written.failure();
  return sink.take();
}

Result<ChatStore> read_chat_store(std::string_view text) {
  return json::read_record_text(text, kChatStore);
}

}  // namespace uvo
