// The texts that travel inside relay envelopes: a vault that
// relay_send_to_peer delivers, and a chat message that chat_send delivers and
// the chat poll reads back. Both are compact JSON with their keys sorted, so
// the bytes on the relay depend on the values alone. Readers take an
// envelope's text (envelope_text) and never fail: what does not read as a
// payload of theirs is simply not one, and of a payload they take each field
// only when it is present in its proper form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace uvo {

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

// A chat payload as received.
struct ReceivedChat {
  std::optional<std::string> msg_id;
  std::string text;  // empty when missing
  std::optional<std::uint64_t> timestamp;
};

// The chat that a text carries; nothing unless the text is a JSON object
// whose "type" is "chat-v1".
std::optional<ReceivedChat> read_chat_payload(std::string_view text);

// A text as the inbox lists it.
struct InboxPayload {
  bool is_chat = false;  // a chat payload, which the chat poll takes instead
  // The vault that a vault payload carries, as text with invalid UTF-8
  // replaced; nothing for any other text, or when its "vault_bytes_b64" is
  // missing or does not decode.
  std::optional<std::string> vault;
};
InboxPayload read_inbox_payload(std::string_view text);

}  // namespace uvo
