#include "relay/relay_payloads.h"

#include "base/base64url.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace uvo {

namespace {

bool has_type(const nlohmann::json& object, std::string_view type) {
  auto found = object.find("type");
  return found != object.end() && found->is_string() &&
         found->get_ref<const std::string&>() == type;
}

const std::string* string_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string())
    return nullptr;
  return &found->get_ref<const std::string&>();
}

// Integers only: a number written with a fraction or an exponent does not count.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end())
    return std::nullopt;
  if (found->is_number_unsigned())
    return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() == 0)
    return 0;  // "-0"
  return std::nullopt;
}

}  // namespace

std::string encode_relay_vault_payload(const RelayVaultPayload& payload) {
  nlohmann::json object{
      {"filename", payload.filename},
      {"note", payload.note ? nlohmann::json(*payload.note) : nlohmann::json(nullptr)},
      {"timestamp", payload.timestamp},
      {"type", kVaultPayloadType},
      {"vault_bytes_b64", b64url_encode(payload.vault_bytes)}};
  return json_text(object);
}

std::string encode_relay_chat_payload(const RelayChatPayload& payload) {
  nlohmann::json object{{"msg_id", payload.msg_id},
                        {"text", payload.text},
                        {"timestamp", payload.timestamp},
                        {"type", kChatPayloadType}};
  return json_text(object);
}

std::string envelope_text(std::span<const std::uint8_t> envelope) {
  return utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(envelope.data()), envelope.size()));
}

std::optional<nlohmann::json> payload_object(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object())
    return std::nullopt;
  return value;
}

bool is_chat_payload(const nlohmann::json& object) {
  return has_type(object, kChatPayloadType);
}

std::optional<std::string> vault_text_of(const nlohmann::json& object) {
  if (!has_type(object, kVaultPayloadType))
    return std::nullopt;
  const std::string* encoded = string_member(object, "vault_bytes_b64");
  if (encoded == nullptr)
    return std::nullopt;
  auto vault = b64url_decode(*encoded);
  if (!vault)
    return std::nullopt;
  return envelope_text(*vault);
}

ReceivedChat read_chat_payload(const nlohmann::json& object) {
  ReceivedChat chat;
  if (const std::string* id = string_member(object, "msg_id"))
    chat.msg_id = *id;
  if (const std::string* text = string_member(object, "text"))
    chat.text = *text;
  chat.timestamp = unsigned_member(object, "timestamp");
  return chat;
}

}  // namespace uvo
