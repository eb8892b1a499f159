// The texts that travel inside relay envelopes: a vault that
// relay_send_to_peer delivers, and a chat message that chat_send delivers and
// the chat poll reads back. Both are compact JSON with their keys sorted, so
// the bytes on the relay depend on the values alone. Readers take the
// envelope's bytes as text with invalid UTF-8 replaced, and never fail: what
// does not read as a payload of theirs is simply not one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bytes.h"

namespace uvo {

inline constexpr std::string_view kVaultPayloadType = "vault-transfer";
inline constexpr std::string_view kChatPayloadType = "chat-v1";

struct RelayVaultPayload {
  std::string filename;
  std::optional<std::string> note;  // written as null when absent
  std::uint64_t timestamp = 0;      // Unix milliseconds
  Bytes vault_bytes;                // written as base64url
};

struct RelayChatPayload {
  std::string msg_id;
  std::string text;  // the page's chat envelope, opaque here
  std::uint64_t timestamp = 0;
};

std::string encode_relay_vault_payload(const RelayVaultPayload& payload);
std::string encode_relay_chat_payload(const RelayChatPayload& payload);

// An envelope's bytes as text, invalid UTF-8 sequences replaced by U+FFFD.
std::string envelope_text(std::span<const std::uint8_t> envelope);

// The JSON object that an envelope's text holds, or nothing for any other text.
std::optional<nlohmann::json> payload_object(std::string_view text);

bool is_chat_payload(const nlohmann::json& object);

// The vault that a vault payload carries, as text with invalid UTF-8
// replaced; nothing when the object is no vault payload or its
// "vault_bytes_b64" is missing or does not decode.
std::optional<std::string> vault_text_of(const nlohmann::json& object);

// A chat payload as received: each field only when present in its proper form.
struct ReceivedChat {
  std::optional<std::string> msg_id;
  std::string text;  // empty when missing
  std::optional<std::uint64_t> timestamp;
};
ReceivedChat read_chat_payload(const nlohmann::json& object);

}  // namespace uvo
