/*
 * Turns vault and chat payloads into compact JSON records and reads texts back into them. Each
 * payload has one lenient record description, and its "type" field is drawn from two fixed tag
 * strings. Writers fill in the type themselves, while readers check the type first. The inbox
 * reader reuses the vault description to tell a chat from a vault.
 */
#include "relay/relay_payloads.h"

#include "base/base64url.h"
#include "base/json_record.h"
#include "base/utf8.h"

namespace uvo {

namespace {

enum class PayloadType { Vault, Chat };

// A "type" string outside these two matches neither choice; under lenient reading the field then
// stays empty.
constexpr json::Choice<PayloadType> kPayloadTypes[] = {{PayloadType::Vault, "vault-transfer"},
                                                       {PayloadType::Chat, "chat-v1"}};

// Each payload as written and as read back: its fields in the order of
// their names, and read leniently, so that a field that is not present in
// its proper form stays empty.
struct VaultRecord {
  std::string filename;
  std::optional<std::string> note;
  std::uint64_t timestamp = 0;
  std::optional<PayloadType> type;
  std::optional<std::string> vault_bytes_b64;
};

struct ChatRecord {
  std::optional<std::string> msg_id;
  std::string text;
  std::optional<std::uint64_t> timestamp;
  std::optional<PayloadType> type;
};

template <class T>
json::Field<T> type_field(std::optional<PayloadType> T::*member) {
  return json::nullable_field(member, "type", json::choice_element(kPayloadTypes));
}

const json::Field<VaultRecord> kVaultFields[] = {
    json::text_field(&VaultRecord::filename, "filename"),
    json::nullable_text_field(&VaultRecord::note, "note"),
    json::uint_field(&VaultRecord::timestamp, "timestamp"),
    type_field(&VaultRecord::type),
    json::nullable_text_field(&VaultRecord::vault_bytes_b64, "vault_bytes_b64"),
};
constexpr json::Record<VaultRecord> kVault{{.expecting = "a vault payload", .lenient = true},
                                           kVaultFields};

const json::Field<ChatRecord> kChatFields[] = {
    json::nullable_text_field(&ChatRecord::msg_id, "msg_id"),
    json::text_field(&ChatRecord::text, "text"),
    json::nullable_field(&ChatRecord::timestamp, "timestamp", json::uint_element()),
    type_field(&ChatRecord::type),
};
constexpr json::Record<ChatRecord> kChat{{.expecting = "a chat payload", .lenient = true},
                                         kChatFields};

// Lossy text never fails to write.
template <class T>
std::string compact_text(const T& value, const json::Record<T>& record) {
  return *json::write_record_text(value, record, json::Layout::Compact, json::Utf8::Lossy);
}

}  // namespace

std::string encode_relay_vault_payload(const RelayVaultPayload& payload) {
  // The type is always set to Vault, and the bytes become base64url text before the record is
  // written.
  return compact_text(VaultRecord{payload.filename, payload.note, payload.timestamp,
                                  PayloadType::Vault, b64url_encode(payload.vault_bytes)},
                      kVault);
}

std::string encode_relay_chat_payload(const RelayChatPayload& payload) {
  return compact_text(
      ChatRecord{payload.msg_id, payload.text, payload.timestamp, PayloadType::Chat}, kChat);
}

std::string envelope_text(std::span<const std::uint8_t> envelope) {
  return utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(envelope.data()), envelope.size()));
}

std::optional<ReceivedChat> read_chat_payload(std::string_view text) {
  auto chat = json::read_record_text(text, kChat);
  // A text that is not a JSON object, or whose type is missing or is the vault tag, yields
  // nothing.
  if (!chat || chat->type != PayloadType::Chat)
    return std::nullopt;
  return ReceivedChat{std::move(chat->msg_id), std::move(chat->text), chat->timestamp};
}

InboxPayload read_inbox_payload(std::string_view text) {
  // Chat texts are read with the vault description too; leniency leaves the vault fields empty, so
  // only the type decides. For example {"type":"chat-v1","text":"hi"} gives is_chat true.
  auto payload = json::read_record_text(text, kVault);
  if (!payload || !payload->type)
    return {};
  if (*payload->type == PayloadType::Chat)
    return {.is_chat = true, .vault = std::nullopt};
  if (!payload->vault_bytes_b64)
    return {};
  // A vault whose base64url does not decode is listed with no vault rather than failing the inbox.
  auto vault = b64url_decode(*payload->vault_bytes_b64);
  if (!vault)
    return {};
  // The decoded bytes pass through envelope_text, so invalid UTF-8 is replaced rather than
  // rejected.
  return {.is_chat = false, .vault = envelope_text(*vault)};
}

}  // namespace uvo
