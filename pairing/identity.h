// The device identity: the X25519 static key pair that authenticates this
// device in every handshake, plus the name and device label it shows to
// peers. The record lives in the peer store; its secret lives in the
// keychain, and the record's `secret` stays empty except in identity backups
// and in stores written by older versions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/iso8601.h"
#include "pairing/keychain.h"
#include "pairing/pairing_error.h"
#include "pairing/x25519.h"

namespace uvo {

// What a store whose public key the keychain's secret does not match
// answers, when no kept secret matches either.
inline constexpr std::string_view kKeychainMismatchText =
    "the identity secret in the keychain does not belong to this device's stored public key; "
    "import your identity backup again";
// What a store whose secret the keychain no longer holds answers: the item
// was removed, or its keyring deleted and made anew.
inline constexpr std::string_view kKeychainSecretGoneText =
    "the keychain no longer holds this device's identity secret; "
    "import your identity backup again";

struct OwnIdentity {
  std::string public_key;  // base64url of the 32-byte public key ("public")
  std::string secret;      // base64url of the secret, or empty
  std::string name;
  std::string device;
  std::string created_at;

  // The key pair: the secret from the record when it holds one, otherwise
  // from the keychain, which must then belong to `public`. When the
  // keychain's identity item holds no such secret and its kept item does (an
  // import that did not finish leaves them so), the kept one is put back and
  // used; when it holds it, a kept copy goes. A keychain that does not answer
  // fails with its own text (Keychain), one that holds no secret at all with
  // kKeychainSecretGoneText (Keychain), one that holds a secret of the wrong
  // length with "keychain: secret wrong length {} (expected 32)" (Keychain);
  // the rest is Internal.
  PairingResult<KeyPair> keypair(Keychain& keychain,
                                 KeychainDeadline deadline = keychain_deadline()) const;
  // The same, but nothing when the keychain answered and holds no usable
  // secret of the key: no item, one of the wrong length, or another key's.
  // Fails only when the keychain did not answer, or the record is damaged.
  PairingResult<std::optional<KeyPair>> held_keypair(
      Keychain& keychain, KeychainDeadline deadline = keychain_deadline()) const;

  bool operator==(const OwnIdentity&) const = default;
};

// The key pair of the recorded identity (the peer store's `own_identity`);
// creates and records a new identity first when there is none, storing its
// secret in the keychain before anything is recorded. The name and label are
// used only for a new identity. The caller writes the store afterwards.
PairingResult<KeyPair> ensure_own_identity(std::optional<OwnIdentity>& recorded, Keychain& keychain,
                                           std::string_view name, std::string_view device,
                                           Timestamp now = Timestamp::now(),
                                           KeychainDeadline deadline = keychain_deadline());

// Whether a backup's identity can work, checked before anything is replaced:
// its public key has 32 bytes and belongs to its secret, or, when the record
// holds none, to the keychain's. Fails with "own_identity.public wrong
// length: {}", the secret's decoding texts below, the keychain's text,
// kKeychainSecretGoneText or "own_identity.secret does not match
// own_identity.public".
Result<void> check_restorable_identity(const OwnIdentity& identity, Keychain& keychain,
                                       KeychainDeadline deadline = keychain_deadline());

// Puts a kept secret back into the identity item, and removes the kept item
// once that holds it. Fails with "keychain store: {}", the kept item left.
Result<void> restore_kept_secret(Keychain& keychain, const Key32& secret,
                                 KeychainDeadline deadline = keychain_deadline());

// Moves a backup's secret (base64url) into the keychain; the empty text
// stores nothing. Fails with "own_identity.secret base64: {}",
// "own_identity.secret wrong length: {}" or "keychain store: {}".
Result<void> mirror_secret_to_keychain(Keychain& keychain, std::string_view secret_b64,
                                       KeychainDeadline deadline = keychain_deadline());

}  // namespace uvo
