// The readers of the texts inside relay envelopes (relay_payloads), on an
// envelope's bytes as the chat poll and the inbox listing take them.
// Memory: nlohmann's tree of the text (see fuzz_sealed_vault) plus the
// lossy copy of the bytes, up to three bytes per byte. Properties: the text
// is valid UTF-8; a chat payload that reads whole, and the vault that a vault
// payload carries, encode to a payload that reads back the same, and that
// encoding is canonical.
#include "base/utf8.h"
#include "relay/relay_payloads.h"
#include "tests/fuzz/fuzz_promise.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{160, 64 << 10};

void check_chat(const nlohmann::json& object) {
  uvo::ReceivedChat chat = uvo::read_chat_payload(object);
  if (!uvo::is_chat_payload(object) || !chat.msg_id || !chat.timestamp)
    return;
  uvo::RelayChatPayload payload{*chat.msg_id, chat.text, *chat.timestamp};
  std::string encoded = uvo::encode_relay_chat_payload(payload);
  auto again = uvo::payload_object(encoded);
  uvo::fuzz::require(again && uvo::is_chat_payload(*again), "a chat payload reads as one");
  uvo::ReceivedChat read = uvo::read_chat_payload(*again);
  uvo::fuzz::require(
      read.msg_id == chat.msg_id && read.text == chat.text && read.timestamp == chat.timestamp,
      "a chat payload reads back the same");
  uvo::fuzz::require(
      uvo::encode_relay_chat_payload({*read.msg_id, read.text, *read.timestamp}) == encoded,
      "the chat encoding is canonical");
}

void check_vault(const nlohmann::json& object) {
  auto vault = uvo::vault_text_of(object);
  if (!vault)
    return;
  uvo::fuzz::require(uvo::check_utf8(*vault).ok(), "a vault reads as UTF-8");
  uvo::RelayVaultPayload payload{"v.json", std::nullopt, 1,
                                 uvo::Bytes(vault->begin(), vault->end())};
  std::string encoded = uvo::encode_relay_vault_payload(payload);
  auto again = uvo::payload_object(encoded);
  uvo::fuzz::require(again && !uvo::is_chat_payload(*again), "a vault payload is no chat");
  uvo::fuzz::require(again && uvo::vault_text_of(*again) == vault,
                     "a vault payload carries its vault");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    std::string text = uvo::envelope_text(input);
    uvo::fuzz::require(uvo::check_utf8(text).ok(), "an envelope's text is UTF-8");
    auto object = uvo::payload_object(text);
    if (!object)
      return;
    check_chat(*object);
    check_vault(*object);
  });
  return 0;
}
