/*
 * Maps the backup plaintext to and from JSON through one record description that reuses the
 * identity's and the peer store's own, and builds the errors that a restore reports for a failed
 * decryption or an unreadable payload.
 */
#include "pairing/backup_payload.h"

#include "base/json_record.h"

namespace uvo {
namespace {

const json::Field<BackupPayload> kPayloadFields[] = {
    json::text_field(&BackupPayload::schema, "schema"),
    json::record_field(&BackupPayload::own_identity, "own_identity", own_identity_record()),
    json::element_field(&BackupPayload::peers, "peers", stored_peers_element()),
};
constexpr json::Record<BackupPayload> kPayload{{.expecting = "a backup payload object or array",
                                                .array_form = json::ArrayForm::InvalidLength,
                                                .missing_first = true},
                                               kPayloadFields};

}  // namespace

Result<std::string> BackupPayload::serialize() const {
  // Strict UTF-8 lets this write fail, so the result is handed back rather than dereferenced.
  return json::write_record_text(*this, kPayload, json::Layout::Compact, json::Utf8::Strict);
}

Result<BackupPayload> BackupPayload::deserialize(std::span<const std::uint8_t> bytes) {
  // The bytes are viewed as text in place, so the view lives only as long as the caller's span.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return json::read_record_text(text, kPayload);
}

PairingError backup_decrypt_error() {
  return PairingError::wrong_phrase("wrong passphrase or corrupted backup");
}

PairingError payload_parse_error(const std::string& reader_text) {
  return PairingError::internal("payload parse: " + reader_text);
}

}  // namespace uvo
