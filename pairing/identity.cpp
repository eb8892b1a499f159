#include "pairing/identity.h"
#include "base/base64url.h"

#include <sodium.h>

#include <algorithm>

namespace uvo {
namespace {

constexpr const char* kEpochText = "1970-01-01T00:00:00.000000000Z";

enum class Field { Public, Secret };

// Decodes a 32-byte key field; `name` names it in the texts, which never
// quote a secret's symbols.
Result<Key32> decode_key(std::string_view text, std::string_view name, Field field) {
  auto bytes = field == Field::Secret ? b64url_decode_secret(text) : b64url_decode(text);
  if (!bytes)
    return fail(std::string(name) + " base64: " + bytes.error());
  Key32 key{};
  bool right_length = bytes->size() == key.size();
  if (right_length)
    std::copy(bytes->begin(), bytes->end(), key.begin());
  std::size_t length = bytes->size();
  sodium_memzero(bytes->data(), bytes->size());
  if (!right_length)
    return fail(std::string(name) + " wrong length: " + std::to_string(length));
  return key;
}

bool belongs_to(const Key32& secret, const Key32& public_key) {
  KeyPair derived = keypair_from_secret(secret);
  bool same = sodium_memcmp(derived.public_key.data(), public_key.data(), 32) == 0;
  sodium_memzero(derived.secret_key.data(), derived.secret_key.size());
  return same;
}

// The record's key pair as it stands, the secret from the keychain when the
// record holds none; nothing checks here that the two belong together.
PairingResult<KeyPair> recorded_keypair(const OwnIdentity& identity, Keychain& keychain) {
  auto public_bytes = decode_key(identity.public_key, "own_identity.public", Field::Public);
  if (!public_bytes)
    return fail(PairingError::internal(public_bytes.error()));
  KeyPair pair;
  pair.public_key = *public_bytes;
  if (identity.secret.empty()) {
    // The keychain's own failure text stays out of this message.
    auto stored = keychain_load_secret(keychain);
    if (!stored || !stored->has_value()) {
      return fail(
          PairingError::internal("own_identity has no secret (file empty, keystore also empty)"));
    }
    pair.secret_key = **stored;
    sodium_memzero(stored->value().data(), 32);
    return pair;
  }
  auto secret_bytes = decode_key(identity.secret, "own_identity.secret", Field::Secret);
  if (!secret_bytes)
    return fail(PairingError::internal(secret_bytes.error()));
  pair.secret_key = *secret_bytes;
  sodium_memzero(secret_bytes->data(), secret_bytes->size());
  return pair;
}

}  // namespace

PairingResult<KeyPair> OwnIdentity::keypair(Keychain& keychain) const {
  auto pair = recorded_keypair(*this, keychain);
  // Each handshake would fail on a secret of another key, naming nothing.
  if (pair && secret.empty() && !belongs_to(pair->secret_key, pair->public_key)) {
    sodium_memzero(pair->secret_key.data(), pair->secret_key.size());
    return fail(PairingError::internal(std::string(kKeychainMismatchText)));
  }
  return pair;
}

PairingResult<KeyPair> ensure_own_identity(std::optional<OwnIdentity>& recorded, Keychain& keychain,
                                           std::string_view name, std::string_view device,
                                           Timestamp now) {
  if (recorded)
    return recorded->keypair(keychain);
  KeyPair pair = generate_keypair();
  OwnIdentity identity;
  identity.public_key = b64url_encode(pair.public_key);
  identity.name = name;
  identity.device = device;
  auto created = format_iso8601(now);
  identity.created_at = created ? std::move(*created) : kEpochText;
  // The secret must be safe in the keychain before the record names it.
  auto stored = keychain_store_secret(keychain, pair.secret_key);
  if (!stored)
    return fail(PairingError::internal(stored.error()));
  recorded = std::move(identity);
  return pair;
}

Result<void> check_restorable_identity(const OwnIdentity& identity, Keychain& keychain) {
  auto pair = recorded_keypair(identity, keychain);
  if (!pair)
    return fail(pair.error().text());
  if (!belongs_to(pair->secret_key, pair->public_key))
    return fail(std::string("own_identity.secret does not match own_identity.public"));
  return {};
}

Result<void> mirror_secret_to_keychain(Keychain& keychain, std::string_view secret_b64) {
  if (secret_b64.empty())
    return {};
  auto secret = decode_key(secret_b64, "own_identity.secret", Field::Secret);
  if (!secret)
    return secret.failure();
  auto stored = keychain_store_secret(keychain, *secret);
  sodium_memzero(secret->data(), secret->size());
  return stored;
}

}  // namespace uvo
