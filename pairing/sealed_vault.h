// The sealed vault: a second lock around a vault's text under a phrase that
// two users agreed on. The document is compact JSON with the members
// "ciphertext", "nonce" and "schema" in that (sorted) order. Every failure is
// PairingError Internal with its own message, but for a phrase that does not
// open the seal: WrongPhrase.
#pragma once

#include <string>
#include <string_view>

#include "pairing/pairing_error.h"

namespace uvo {

inline constexpr std::string_view kSealSchema = "UVO-SEAL-V1";

PairingResult<std::string> seal_vault(std::string_view inner_vault_json, std::string_view phrase);
PairingResult<std::string> unseal_vault(std::string_view sealed_json, std::string_view phrase);

// True for one JSON value that is an object whose "schema" is the seal schema.
bool is_sealed(std::string_view text);

}  // namespace uvo
