// The identity backup file: five texts written as a JSON object with
// two-space indentation, one member per line, no line break at the end.
// The reader takes the members in any order (others skipped, none twice) or
// the array of the five values in the written order.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace uvo {

inline constexpr std::string_view kBackupSchema = "UVO-IDENTITY-BACKUP-V1";

struct BackupEnvelope {
  std::string schema;
  std::string created_at;
  std::string app_version;
  std::string nonce;       // base64url, 24 bytes
  std::string ciphertext;  // base64url, the encrypted payload with its tag
};

std::string write_backup_envelope(const BackupEnvelope& envelope);

// Fails with the JSON reader's text. The schema is not checked here.
Result<BackupEnvelope> read_backup_envelope(std::string_view text);

// True for a text that reads as an envelope of the identity backup schema
// whose nonce and ciphertext decode to the sizes of that format.
bool is_backup_envelope(std::string_view text);

}  // namespace uvo
