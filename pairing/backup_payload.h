// The plaintext of an identity backup: the device identity with its secret
// and the paired peers, as compact JSON. This is the one place outside the
// keychain where the secret is written, and only ever encrypted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pairing/identity.h"
#include "pairing/pairing_error.h"
#include "pairing/peer_store.h"

namespace uvo {

struct BackupPayload {
  std::string schema;  // written as the peer store's schema; never checked
  OwnIdentity own_identity;
  std::vector<StoredPeer> peers;

  // Compact JSON, members "schema", "own_identity", "peers"; fails with the
  // JSON writer's text.
  Result<std::string> serialize() const;
  // Reads an object, or an array of the three values in that order; fails
  // with the JSON reader's text.
  static Result<BackupPayload> deserialize(std::span<const std::uint8_t> bytes);

  bool operator==(const BackupPayload&) const = default;
};

// WrongPhrase "wrong passphrase or corrupted backup".
PairingError backup_decrypt_error();
// Internal "payload parse: {}" around the reader's text.
PairingError payload_parse_error(const std::string& reader_text);

}  // namespace uvo
