// The readers of the texts inside relay envelopes (relay_payloads), on an
// envelope's bytes as the chat poll and the inbox listing take them.
// Memory: the JSON tree of the text (see fuzz_peer_store) plus the lossy
// copy of the bytes, up to three bytes per byte, and a vault's copies.
// Properties: the text is valid UTF-8; the chat poll and the inbox agree on
// what is a chat payload; a chat payload that reads whole, and the vault
// that a vault payload carries, encode to a payload that reads back the
// same, and that encoding is canonical.
#include "base/utf8.h"
#include "relay/relay_payloads.h"
#include "tests/fuzz/fuzz_promise.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{160, 64 << 10};

void check_chat(const std::string& text) {
  auto chat = uvo::read_chat_payload(text);
  uvo::fuzz::require(chat.has_value() == uvo::read_inbox_payload(text).is_chat,
                     "the inbox and the chat poll agree on what is a chat payload");
  if (!chat || !chat->msg_id || !chat->timestamp)
    return;
  uvo::RelayChatPayload payload{*chat->msg_id, chat->text, *chat->timestamp};
  std::string encoded = uvo::encode_relay_chat_payload(payload);
  auto read = uvo::read_chat_payload(encoded);
  uvo::fuzz::require(read.has_value(), "a chat payload reads as one");
  uvo::fuzz::require(read->msg_id == chat->msg_id && read->text == chat->text &&
                         read->timestamp == chat->timestamp,
                     "a chat payload reads back the same");
  uvo::fuzz::require(
      uvo::encode_relay_chat_payload({*read->msg_id, read->text, *read->timestamp}) == encoded,
      "the chat encoding is canonical");
}

void check_vault(const std::string& text) {
  auto vault = uvo::read_inbox_payload(text).vault;
  if (!vault)
    return;
  uvo::fuzz::require(uvo::check_utf8(*vault).ok(), "a vault reads as UTF-8");
  uvo::RelayVaultPayload payload{"v.json", std::nullopt, 1,
                                 uvo::Bytes(vault->begin(), vault->end())};
  std::string encoded = uvo::encode_relay_vault_payload(payload);
  uvo::InboxPayload again = uvo::read_inbox_payload(encoded);
  uvo::fuzz::require(!again.is_chat && !uvo::read_chat_payload(encoded),
                     "a vault payload is no chat");
  uvo::fuzz::require(again.vault == vault, "a vault payload carries its vault");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    std::string text = uvo::envelope_text(input);
    uvo::fuzz::require(uvo::check_utf8(text).ok(), "an envelope's text is UTF-8");
    check_chat(text);
    check_vault(text);
  });
  return 0;
}
