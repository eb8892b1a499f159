#include "pairing/backup_payload.h"

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/json_text.h"

namespace uvo {
namespace {

// The three values in order, from the object's named members or the array.
Result<std::array<json::Value*, 3>> payload_parts(const json::Reader& reader, json::Value& root) {
  static constexpr std::array<std::string_view, 3> kNames = {"schema", "own_identity", "peers"};
  if (auto* items = std::get_if<json::Array>(&root.data)) {
    if (items->size() != kNames.size()) {
      return fail(reader.error_at(
          "invalid length " + std::to_string(items->size()) + ", expected an array of 3 elements",
          root));
    }
    return std::array<json::Value*, 3>{&(*items)[0], &(*items)[1], &(*items)[2]};
  }
  return reader.required_fields(root, kNames, "a backup payload object or array");
}

Result<BackupPayload> read_payload(const json::Reader& reader, json::Value& root) {
  auto parts = payload_parts(reader, root);
  if (!parts)
    return parts.failure();
  auto [schema_value, identity_value, peers_value] = *parts;
  BackupPayload payload;
  auto schema = reader.string(*schema_value);
  if (!schema)
    return schema.failure();
  payload.schema = std::move(*schema);
  auto identity = read_own_identity(reader, *identity_value);
  if (!identity)
    return identity.failure();
  payload.own_identity = std::move(*identity);
  auto peers = read_stored_peers(reader, *peers_value);
  if (!peers)
    return peers.failure();
  payload.peers = std::move(*peers);
  return payload;
}

}  // namespace

Result<std::string> BackupPayload::serialize() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["schema"] = schema;
  object["own_identity"] = own_identity_json(own_identity);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const StoredPeer& peer : peers)
    list.push_back(stored_peer_json(peer));
  object["peers"] = std::move(list);
  try {
    return object.dump();
  } catch (const nlohmann::json::exception& error) {
    return fail(json::library_message(error.what()));
  }
}

Result<BackupPayload> BackupPayload::deserialize(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return json::read_document(text, read_payload);
}

PairingError backup_decrypt_error() {
  return PairingError::internal("wrong passphrase or corrupted backup");
}

PairingError payload_parse_error(const std::string& reader_text) {
  return PairingError::internal("payload parse: " + reader_text);
}

}  // namespace uvo
