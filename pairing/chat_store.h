// The chat store: for each paired peer, the chat messages sent to it and
// received from it, each an opaque text (the page's encrypted envelope) with
// an id, a direction, a time stamp and a status. In memory one `ChatStore`;
// on disk chat-messages.json, always rewritten whole with the atomic file
// write. Its failures are plain texts. No lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/result.h"

namespace uvo {

inline constexpr std::string_view kChatStoreSchema = "UVO-CHAT-V1";
inline constexpr std::size_t kMaxMessagesPerConversation = 500;

struct ChatMessage {
  std::string id;
  std::string direction;  // "outgoing" or "incoming", as the caller gives it
  std::string text;
  std::uint64_t timestamp = 0;  // Unix milliseconds
  std::string status;

  bool operator==(const ChatMessage&) const = default;
};

using Conversation = std::vector<ChatMessage>;

struct ChatStore {
  std::string schema;
  // Keyed by peer id. Nothing relies on the order of conversations; a sorted
  // map makes the file's order stable from one save to the next.
  std::map<std::string, Conversation, std::less<>> conversations;

  // The store of a first launch: this schema, no conversations.
  static ChatStore empty();

  // Appends to the peer's conversation, creating it when absent, then drops
  // the oldest messages beyond the limit.
  void append(std::string_view peer_id, ChatMessage message);
  // The peer's messages, or nullptr when it has no conversation.
  const Conversation* conversation(std::string_view peer_id) const;
  // Writes chat-messages.json atomically; fails with "mkdir: {}",
  // "chat store encode: {}", "write: {}" or "rename: {}", in which case the
  // old file is left as it was. The schema is written as held. Tests may
  // hand in failing system calls.
  Result<void> save(const std::filesystem::path& path,
                    const FileSyscalls& syscalls = real_file_syscalls()) const;

  bool operator==(const ChatStore&) const = default;
};

// Appends to a conversation, then drops its oldest messages beyond the limit.
void append_message(Conversation& messages, ChatMessage message);
// Whether the conversation holds an incoming message with this id.
bool holds_incoming(const Conversation& messages, std::string_view message_id);

// An independent copy, for answering outside the store's lock.
Conversation clone_conversation(const Conversation& messages);

// A conversation as the page reads it: a compact JSON array of message
// objects with the file's keys in the file's order; malformed UTF-8 becomes
// replacement characters.
std::string conversation_json(const Conversation& messages);

// The text of chat-messages.json; fails with "chat store encode: {}".
Result<std::string> encode_chat_store(const ChatStore& store);

// Reads the text of chat-messages.json; fails with the JSON reader's text,
// which start-up puts behind "chat store decode: ". The schema is not checked.
Result<ChatStore> read_chat_store(std::string_view text);

}  // namespace uvo
