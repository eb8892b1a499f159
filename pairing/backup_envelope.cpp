#include "pairing/backup_envelope.h"

#include <array>

#include <nlohmann/json.hpp>

#include "base/base64url.h"
#include "base/json_reader.h"
#include "pairing/seal.h"

namespace uvo {

namespace {

constexpr std::array<std::string_view, 5> kMembers = {"schema", "created_at", "app_version",
                                                      "nonce", "ciphertext"};

std::array<std::string*, 5> targets_of(BackupEnvelope& envelope) {
  return {&envelope.schema, &envelope.created_at, &envelope.app_version, &envelope.nonce,
          &envelope.ciphertext};
}

Result<BackupEnvelope> from_array(const json::Reader& reader, json::Value& root) {
  auto items = reader.array(root, "struct BackupEnvelope");
  if (!items)
    return items.failure();
  json::Array& values = **items;
  if (values.size() != kMembers.size())
    return fail(reader.type_error(root, "an array of 5 elements"));
  BackupEnvelope envelope;
  auto targets = targets_of(envelope);
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    auto text = reader.string(values[i]);
    if (!text)
      return text.failure();
    *targets[i] = std::move(text).value();
  }
  return envelope;
}

Result<BackupEnvelope> from_object(const json::Reader& reader, json::Value& root) {
  auto fields = reader.fields(root, kMembers, "struct BackupEnvelope");
  if (!fields)
    return fields.failure();
  BackupEnvelope envelope;
  auto targets = targets_of(envelope);
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    auto present = reader.required((*fields)[i], kMembers[i], root);
    if (!present)
      return present.failure();
    auto text = reader.string(**present);
    if (!text)
      return text.failure();
    *targets[i] = std::move(text).value();
  }
  return envelope;
}

}  // namespace

std::string write_backup_envelope(const BackupEnvelope& envelope) {
  nlohmann::ordered_json object;
  object["schema"] = envelope.schema;
  object["created_at"] = envelope.created_at;
  object["app_version"] = envelope.app_version;
  object["nonce"] = envelope.nonce;
  object["ciphertext"] = envelope.ciphertext;
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<BackupEnvelope> read_backup_envelope(std::string_view text) {
  auto document = json::Document::parse(text);
  if (!document)
    return document.failure();
  json::Reader reader(*document);
  json::Value& root = document->root();
  if (std::holds_alternative<json::Array>(root.data))
    return from_array(reader, root);
  return from_object(reader, root);
}

bool is_backup_envelope(std::string_view text) {
  auto envelope = read_backup_envelope(text);
  if (!envelope || envelope->schema != kBackupSchema)
    return false;
  auto nonce = b64url_decode(envelope->nonce);
  auto ciphertext = b64url_decode(envelope->ciphertext);
  // The payload is a JSON text, so the ciphertext holds at least one byte
  // besides its tag.
  return nonce && nonce->size() == kNonceLength && ciphertext && ciphertext->size() > kTagLength;
}

}  // namespace uvo
