/*
 * Reads and writes the identity backup envelope through one record description of its five text
 * members, and checks a text's shape before any decryption: the schema name, the nonce length and
 * a ciphertext longer than its tag.
 */
#include "pairing/backup_envelope.h"

#include "base/base64url.h"
#include "base/json_record.h"
#include "pairing/seal.h"

namespace uvo {

namespace {

const json::Field<BackupEnvelope> kEnvelopeFields[] = {
    json::text_field(&BackupEnvelope::schema, "schema"),
    json::text_field(&BackupEnvelope::created_at, "created_at"),
    json::text_field(&BackupEnvelope::app_version, "app_version"),
    json::text_field(&BackupEnvelope::nonce, "nonce"),
    json::text_field(&BackupEnvelope::ciphertext, "ciphertext"),
};
constexpr json::Record<BackupEnvelope> kEnvelope{
    {.expecting = "struct BackupEnvelope", .array_form = json::ArrayForm::InvalidType},
    kEnvelopeFields};

}  // namespace

std::string write_backup_envelope(const BackupEnvelope& envelope) {
  // Lossy text cannot fail.
  return *json::write_record_text(envelope, kEnvelope, json::Layout::Indented, json::Utf8::Lossy);
}

Result<BackupEnvelope> read_backup_envelope(std::string_view text) {
  return json::read_record_text(text, kEnvelope);
}

bool is_backup_envelope(std::string_view text) {
  auto envelope = read_backup_envelope(text);
  // A failed read or another schema ends the check before any base64 decoding.
  if (!envelope || envelope->schema != kBackupSchema)
    return false;
  // Both fields are base64url; a failed decode of either makes the text not an envelope.
  auto nonce = b64url_decode(envelope->nonce);
  auto ciphertext = b64url_decode(envelope->ciphertext);
  // The payload is a JSON text, so the ciphertext holds at least one byte
  // besides its tag.
  return nonce && nonce->size() == kNonceLength && ciphertext && ciphertext->size() > kTagLength;
}

}  // namespace uvo
