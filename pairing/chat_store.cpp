#include "pairing/chat_store.h"

#include "base/atomic_file.h"
#include "base/json_reader.h"
#include "base/json_text.h"

namespace uvo {
namespace {

// Writes one message object at the nesting of a conversation's list, the
// same layout as nlohmann's two-space dump.
Result<void> append_message(std::string& out, const ChatMessage& message) {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"\n        \"id\": ", &message.id},
      {",\n        \"direction\": ", &message.direction},
      {",\n        \"text\": ", &message.text}};
  out += "      {";
  for (const auto& [key, text] : texts) {
    out += key;
    auto quoted = json::append_quoted(out, *text);
    if (!quoted)
      return quoted;
  }
  out += ",\n        \"timestamp\": ";
  out += std::to_string(message.timestamp);
  out += ",\n        \"status\": ";
  auto quoted = json::append_quoted(out, message.status);
  if (!quoted)
    return quoted;
  out += "\n      }";
  return {};
}

// A sink that keeps the whole text.
class StringSink final : public TextSink {
 public:
  bool flush() override { return true; }
  std::string take() { return std::move(buffer_); }
};

Result<void> write_conversation(TextSink& sink, const Conversation& messages) {
  if (messages.empty()) {
    sink.buffer() += "[]";
    return {};
  }
  sink.buffer() += "[\n";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0)
      sink.buffer() += ",\n";
    auto written = append_message(sink.buffer(), messages[i]);
    if (!written)
      return written;
    if (!sink.spill())
      return fail(std::string("write failed"));
  }
  sink.buffer() += "\n    ]";
  return {};
}

// Written by hand rather than through a JSON tree: the store is large and
// rewritten on every message, and building the tree costs many times the
// write itself. The layout is exactly that of nlohmann's two-space dump.
// Fails with "chat store encode: {}".
Result<void> write_chat_store(TextSink& sink, const ChatStore& store) {
  std::string& out = sink.buffer();
  out += "{\n  \"schema\": ";
  auto encoded = json::append_quoted(out, store.schema);
  out += ",\n  \"conversations\": ";
  if (store.conversations.empty())
    out += "{}";
  bool first = true;
  for (const auto& [peer_id, messages] : store.conversations) {
    if (!encoded)
      break;
    sink.buffer() += first ? "{\n    " : ",\n    ";
    first = false;
    encoded = json::append_quoted(sink.buffer(), peer_id);
    sink.buffer() += ": ";
    if (encoded)
      encoded = write_conversation(sink, messages);
  }
  if (!encoded)
    return fail("chat store encode: " + encoded.error());
  if (!store.conversations.empty())
    sink.buffer() += "\n  }";
  sink.buffer() += "\n}";
  return {};
}

Result<ChatMessage> read_message(const json::Reader& reader, json::Value& value) {
  static constexpr std::array<std::string_view, 5> kNames = {"id", "direction", "text", "timestamp",
                                                             "status"};
  auto fields = reader.required_fields(value, kNames, "a chat message object");
  if (!fields)
    return fields.failure();
  ChatMessage message;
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
  return reader.array_of<ChatMessage>(value, "a list of chat messages", read_message);
}

Result<ChatStore> read_chat_store_root(const json::Reader& reader, json::Value& root) {
  static constexpr std::array<std::string_view, 2> kNames = {"schema", "conversations"};
  auto fields = reader.required_fields(root, kNames, "a chat store object");
  if (!fields)
    return fields.failure();
  ChatStore store;
  auto schema = reader.string(*(*fields)[0]);
  if (!schema)
    return schema.failure();
  store.schema = std::move(*schema);
  auto members = reader.object(*(*fields)[1], "a map of conversations");
  if (!members)
    return members.failure();
  for (json::Member& member : **members) {
    auto messages = read_conversation(reader, member.value);
    if (!messages)
      return messages.failure();
    // A peer id given twice: the later list replaces the earlier one.
    store.conversations.insert_or_assign(std::move(member.key), std::move(*messages));
  }
  return store;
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

void ChatStore::append(std::string_view peer_id, ChatMessage message) {
  auto found = conversations.find(peer_id);
  if (found == conversations.end())
    found = conversations.emplace(std::string(peer_id), Conversation{}).first;
  Conversation& messages = found->second;
  messages.push_back(std::move(message));
  if (messages.size() > kMaxMessagesPerConversation) {
    auto excess = static_cast<std::ptrdiff_t>(messages.size() - kMaxMessagesPerConversation);
    messages.erase(messages.begin(), messages.begin() + excess);
  }
}

const Conversation* ChatStore::conversation(std::string_view peer_id) const {
  auto found = conversations.find(peer_id);
  return found == conversations.end() ? nullptr : &found->second;
}

bool ChatStore::holds_incoming(std::string_view peer_id, std::string_view message_id) const {
  if (const Conversation* messages = conversation(peer_id))
    for (const ChatMessage& message : *messages)
      if (message.direction == "incoming" && message.id == message_id)
        return true;
  return false;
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

Result<std::string> encode_chat_store(const ChatStore& store) {
  StringSink sink;
  auto written = write_chat_store(sink, store);
  if (!written)
    return written.failure();
  return sink.take();
}

Result<ChatStore> read_chat_store(std::string_view text) {
  return json::read_document(text, read_chat_store_root);
}

}  // namespace uvo
