/*
 * Keeps each peer's chat conversation in memory and converts the whole store to and from JSON
 * text. append and conversation work on the in-memory map. save encodes through encode_chat_store
 * and replaces the file through write_file_atomically. read_chat_store rebuilds a store with
 * json::Reader and stops at the first missing or mistyped field, returning that failure.
 * message_json and read_message use the same five field names, so a saved store reads back field
 * for field.
 */
#include "chat_store.h"

#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "json_reader.h"

namespace uvo {
namespace {

using nlohmann::ordered_json;

// The fields go out in a fixed order because ordered_json keeps insertion order, so each saved
// message looks the same.
ordered_json message_json(const ChatMessage& message) {
  ordered_json object = ordered_json::object();
  object["id"] = message.id;
  object["direction"] = message.direction;
  object["text"] = message.text;
  object["timestamp"] = message.timestamp;
  object["status"] = message.status;
  return object;
}

Result<ChatMessage> read_message(const json::Reader& reader, json::Value& value) {
  // The order of these names matters: index 3 is the timestamp, read below as an unsigned 64-bit
  // number, and the texts array lines up with these indices one by one.
  static constexpr std::array<std::string_view, 5> kNames = {"id", "direction", "text", "timestamp",
                                                             "status"};
  auto fields = reader.fields(value, kNames, "a chat message object");
  if (!fields)
    return fields.failure();
  // All five fields are required. The first one absent is the one named in the failure.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if ((*fields)[i] == nullptr)
      return fail(reader.missing_field(kNames[i], value));
  }
  ChatMessage message;
  // The null at index 3 skips the timestamp in the string loop, because it is not a string.
  std::string* texts[] = {&message.id, &message.direction, &message.text, nullptr, &message.status};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (texts[i] == nullptr)
      continue;
    auto text = reader.string(*(*fields)[i]);
    if (!text)
      return text.failure();
    *texts[i] = std::move(*text);
  }
  auto timestamp = reader.unsigned64(*(*fields)[3]);
  if (!timestamp)
    return timestamp.failure();
  message.timestamp = *timestamp;
  return message;
}

Result<Conversation> read_conversation(const json::Reader& reader, json::Value& value) {
  auto items = reader.array(value, "a list of chat messages");
  if (!items)
    return items.failure();
  Conversation messages;
  messages.reserve((*items)->size());
  for (json::Value& item : **items) {
    auto message = read_message(reader, item);
    if (!message)
      return message.failure();
    messages.push_back(std::move(*message));
  }
  return messages;
}

// SetMode and Write both fall to "write:". The prefix names only the kind of step that failed.
std::string failure_text(const AtomicWriteError& error) {
  switch (error.step) {
    case AtomicWriteError::Step::CreateFolder:
      return "mkdir: " + error.code.message();
    case AtomicWriteError::Step::Rename:
      return "rename: " + error.code.message();
    default:
      return "write: " + error.code.message();
  }
}

}  // namespace

// A new store has the current schema and no conversations.
ChatStore ChatStore::empty() {
  ChatStore store;
  store.schema = kChatStoreSchema;
  return store;
}

// The first message for a peer creates its conversation. Past kMaxMessagesPerConversation, the
// oldest messages are dropped from the front, so the newest are kept.
void ChatStore::append(std::string_view peer_id, ChatMessage message) {
  auto found = conversations.find(peer_id);
  if (found == conversations.end())
    found = conversations.emplace(std::string(peer_id), Conversation{}).first;
  Conversation& messages = found->second;
  messages.push_back(std::move(message));
  // Usually one append makes this one over, so the excess is 1. A list read from disk is not
  // trimmed by read_chat_store, though, so the first append to it can drop many: with a cap of 100
  // and 150 stored messages, the list holds 151 after the push, the excess is 51, and 100 remain.
  if (messages.size() > kMaxMessagesPerConversation) {
    auto excess = static_cast<std::ptrdiff_t>(messages.size() - kMaxMessagesPerConversation);
    messages.erase(messages.begin(), messages.begin() + excess);
  }
}

const Conversation* ChatStore::conversation(std::string_view peer_id) const {
  auto found = conversations.find(peer_id);
  return found == conversations.end() ? nullptr : &found->second;
}

// Encoding happens before any file work, so a failed encode leaves the existing file untouched.
Result<void> ChatStore::save(const std::filesystem::path& path) const {
  auto text = encode_chat_store(*this);
  if (!text)
    return text.failure();
  // The temporary file is created private anyway; failing to set its mode
  // again does not stop a save of already encrypted envelopes.
  AtomicWriteOptions options;
  options.mode_required = false;
  auto written = write_file_atomically(path, *text, options);
  if (!written)
    return fail(failure_text(written.error()));
  return {};
}

Conversation clone_conversation(const Conversation& messages) {
  return Conversation(messages.begin(), messages.end());
}

Result<std::string> encode_chat_store(const ChatStore& store) {
  ordered_json conversations = ordered_json::object();
  for (const auto& [peer_id, messages] : store.conversations) {
    ordered_json list = ordered_json::array();
    for (const ChatMessage& message : messages)
      list.push_back(message_json(message));
    conversations[peer_id] = std::move(list);
  }
  ordered_json object = ordered_json::object();
  object["schema"] = store.schema;
  object["conversations"] = std::move(conversations);
  // dump can throw, for example when a text or peer id is not valid UTF-8. That becomes a failure
  // rather than an exception.
  try {
    return object.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return fail(std::string("chat store encode: ") + error.what());
  }
}

Result<ChatStore> read_chat_store(std::string_view text) {
  auto document = json::Document::parse(text);
  if (!document)
    return document.failure();
  json::Reader reader(*document);
  json::Value& root = document->root();
  static constexpr std::array<std::string_view, 2> kNames = {"schema", "conversations"};
  auto fields = reader.fields(root, kNames, "a chat store object");
  if (!fields)
    return fields.failure();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if ((*fields)[i] == nullptr)
      return fail(reader.missing_field(kNames[i], root));
  }
  ChatStore store;
  auto schema = reader.string(*(*fields)[0]);
  if (!schema)
    return schema.failure();
  store.schema = std::move(*schema);
  auto members = reader.object(*(*fields)[1], "a map of conversations");
  if (!members)
    return members.failure();
  // A duplicate peer key is handled by the comment below. Each member's key is moved into the
  // store.
  for (json::Member& member : **members) {
    auto messages = read_conversation(reader, member.value);
    if (!messages)
      return messages.failure();
    // A peer id given twice: the later list replaces the earlier one.
    store.conversations.insert_or_assign(std::move(member.key), std::move(*messages));
  }
  return store;
}

}  // namespace uvo
