#include "pairing/identity.h"
#include "base/base64url.h"

#include <sodium.h>

#include <algorithm>
#include <variant>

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

// What the keychain's identity item holds for a public key.
struct HeldSecret {
  enum class State { Belongs, Absent, WrongLength, OtherKey } state;
  Key32 secret{};    // when it belongs
  std::string text;  // the load's text, for WrongLength
};

// One item's secret, sorted by whether it belongs to `public_key`; a failure
// of the keychain itself is the answer's failure.
Result<HeldSecret> held_secret(Keychain& keychain, KeychainItem item, const Key32& public_key,
                               KeychainDeadline deadline) {
  auto loaded = keychain.load_item(item, deadline);
  if (!loaded)
    return fail("keychain load: " + loaded.error());
  if (!loaded->has_value())
    return HeldSecret{HeldSecret::State::Absent, {}, {}};
  Bytes& bytes = **loaded;
  HeldSecret held{HeldSecret::State::WrongLength, {}, {}};
  if (bytes.size() != held.secret.size()) {
    held.text = "keychain: secret wrong length " + std::to_string(bytes.size()) + " (expected 32)";
  } else {
    std::copy(bytes.begin(), bytes.end(), held.secret.begin());
    held.state = belongs_to(held.secret, public_key) ? HeldSecret::State::Belongs
                                                     : HeldSecret::State::OtherKey;
    if (held.state != HeldSecret::State::Belongs)
      sodium_memzero(held.secret.data(), held.secret.size());
  }
  sodium_memzero(bytes.data(), bytes.size());
  return held;
}

// The held secret, its copy in `held` wiped.
HeldSecret taken(Result<HeldSecret>& held) {
  HeldSecret secret = *held;
  sodium_memzero(held->secret.data(), held->secret.size());
  return secret;
}

// Why the identity item's secret cannot be used, when no kept one serves.
PairingError unusable(const HeldSecret& held) {
  switch (held.state) {
    case HeldSecret::State::WrongLength:
      return PairingError::keychain(held.text);
    case HeldSecret::State::OtherKey:
      return PairingError::internal(std::string(kKeychainMismatchText));
    default:
      return PairingError::keychain(std::string(kKeychainSecretGoneText));
  }
}

// Whether the kept secret may go back: only for the identity that the store
// names, never for one that is yet to replace it.
enum class Mend { FromKept, No };

// The kept copy goes once the identity item holds the stored key's secret:
// a second copy would put back a secret that its user removed. Not while a
// store of the identity item may still land, which would leave the kept
// copy the only one; and never through a prompt, since nobody asked for it.
void drop_kept_copy(Keychain& keychain, KeychainDeadline deadline) {
  if (!keychain.store_may_land(KeychainItem::Identity))
    (void)keychain_remove_secret(keychain.without_prompts(), KeychainItem::Kept, deadline);
}

// What the keychain holds for `public_key`: Belongs with its secret, or the
// state of the identity item that has none. An import that did not finish
// (a crash, a store that timed out and was carried out later) can leave the
// identity item holding another key's secret, while the kept item holds the
// one that belongs. Fails only when the keychain did not answer; after a
// failed call it is not asked again: its user would see a second prompt.
PairingResult<HeldSecret> keychain_secret_of(const Key32& public_key, Keychain& keychain,
                                             KeychainDeadline deadline, Mend mend) {
  auto held = held_secret(keychain, KeychainItem::Identity, public_key, deadline);
  if (!held)
    return fail(PairingError::keychain(held.error()));
  if (held->state == HeldSecret::State::Belongs && mend == Mend::FromKept)
    drop_kept_copy(keychain, deadline);
  if (held->state == HeldSecret::State::Belongs || mend == Mend::No)
    return taken(held);
  auto kept = held_secret(keychain, KeychainItem::Kept, public_key, deadline);
  if (!kept)
    return fail(PairingError::keychain(kept.error()));
  if (kept->state != HeldSecret::State::Belongs)
    return taken(held);
  // Used even when it cannot go back yet: a later use tries again.
  (void)restore_kept_secret(keychain, kept->secret, deadline);
  return taken(kept);
}

// The record's key pair, or the state of an identity item without its
// secret. A secret in the record itself is used as it is; nothing checks
// that it belongs to the public key.
PairingResult<std::variant<KeyPair, HeldSecret>> recorded_keypair(const OwnIdentity& identity,
                                                                  Keychain& keychain,
                                                                  KeychainDeadline deadline,
                                                                  Mend mend) {
  auto public_bytes = decode_key(identity.public_key, "own_identity.public", Field::Public);
  if (!public_bytes)
    return fail(PairingError::internal(public_bytes.error()));
  KeyPair pair;
  pair.public_key = *public_bytes;
  if (identity.secret.empty()) {
    auto held = keychain_secret_of(pair.public_key, keychain, deadline, mend);
    if (!held)
      return held.failure();
    if (held->state != HeldSecret::State::Belongs)
      return std::move(held).value();
    pair.secret_key = held->secret;
    sodium_memzero(held->secret.data(), held->secret.size());
    return pair;
  }
  auto secret_bytes = decode_key(identity.secret, "own_identity.secret", Field::Secret);
  if (!secret_bytes)
    return fail(PairingError::internal(secret_bytes.error()));
  pair.secret_key = *secret_bytes;
  sodium_memzero(secret_bytes->data(), secret_bytes->size());
  return pair;
}

// The key pair, or why the keychain holds none for it.
PairingResult<KeyPair> usable_keypair(const OwnIdentity& identity, Keychain& keychain,
                                      KeychainDeadline deadline, Mend mend) {
  auto found = recorded_keypair(identity, keychain, deadline, mend);
  if (!found)
    return found.failure();
  if (auto* held = std::get_if<HeldSecret>(&*found))
    return fail(unusable(*held));
  KeyPair& pair = std::get<KeyPair>(*found);
  KeyPair usable = pair;
  sodium_memzero(pair.secret_key.data(), pair.secret_key.size());
  return usable;
}

}  // namespace

PairingResult<KeyPair> OwnIdentity::keypair(Keychain& keychain, KeychainDeadline deadline) const {
  return usable_keypair(*this, keychain, deadline, Mend::FromKept);
}

PairingResult<std::optional<KeyPair>> OwnIdentity::held_keypair(Keychain& keychain,
                                                                KeychainDeadline deadline) const {
  auto found = recorded_keypair(*this, keychain, deadline, Mend::FromKept);
  if (!found)
    return found.failure();
  if (std::holds_alternative<HeldSecret>(*found))
    return std::optional<KeyPair>();
  KeyPair& pair = std::get<KeyPair>(*found);
  std::optional<KeyPair> held(pair);
  sodium_memzero(pair.secret_key.data(), pair.secret_key.size());
  return held;
}

PairingResult<KeyPair> ensure_own_identity(std::optional<OwnIdentity>& recorded, Keychain& keychain,
                                           std::string_view name, std::string_view device,
                                           Timestamp now, KeychainDeadline deadline) {
  if (recorded)
    return recorded->keypair(keychain, deadline);
  KeyPair pair = generate_keypair();
  OwnIdentity identity;
  identity.public_key = b64url_encode(pair.public_key);
  identity.name = name;
  identity.device = device;
  auto created = format_iso8601(now);
  identity.created_at = created ? std::move(*created) : kEpochText;
  // The secret must be safe in the keychain before the record names it.
  auto stored = keychain_store_secret(keychain, pair.secret_key, KeychainItem::Identity, deadline);
  if (!stored) {
    sodium_memzero(pair.secret_key.data(), pair.secret_key.size());
    return fail(PairingError::keychain(stored.error()));
  }
  recorded = std::move(identity);
  return pair;
}

Result<void> check_restorable_identity(const OwnIdentity& identity, Keychain& keychain,
                                       KeychainDeadline deadline) {
  auto pair = usable_keypair(identity, keychain, deadline, Mend::No);
  if (!pair && pair.error().text() == kKeychainMismatchText)
    return fail(std::string("own_identity.secret does not match own_identity.public"));
  if (!pair)
    return fail(pair.error().text());
  const bool belongs = belongs_to(pair->secret_key, pair->public_key);
  sodium_memzero(pair->secret_key.data(), pair->secret_key.size());
  if (!belongs)
    return fail(std::string("own_identity.secret does not match own_identity.public"));
  return {};
}

Result<void> restore_kept_secret(Keychain& keychain, const Key32& secret,
                                 KeychainDeadline deadline) {
  auto stored = keychain_store_secret(keychain, secret, KeychainItem::Identity, deadline);
  if (stored)
    (void)keychain_remove_secret(keychain, KeychainItem::Kept, deadline);
  return stored;
}

Result<void> mirror_secret_to_keychain(Keychain& keychain, std::string_view secret_b64,
                                       KeychainDeadline deadline) {
  if (secret_b64.empty())
    return {};
  auto secret = decode_key(secret_b64, "own_identity.secret", Field::Secret);
  if (!secret)
    return secret.failure();
  auto stored = keychain_store_secret(keychain, *secret, KeychainItem::Identity, deadline);
  sodium_memzero(secret->data(), secret->size());
  return stored;
}

}  // namespace uvo
