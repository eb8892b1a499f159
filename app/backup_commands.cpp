#include "app/backup_commands.h"

#include <sodium.h>

#include <mutex>
#include <optional>

#include "app/store_access.h"
#include "app/wall_clock.h"
#include "base/base64url.h"
#include "base/hex.h"
#include "base/json_text.h"
#include "base/quoted_text.h"
#include "generated/build_settings.h"
#include "pairing/backup_envelope.h"
#include "pairing/backup_payload.h"
#include "pairing/seal.h"

namespace uvo {

namespace {

using nlohmann::ordered_json;

std::string internal(std::string text) {
  return PairingError::internal(std::move(text)).display();
}

// The base64url of the secret, wiped when it goes away.
class SecretText {
 public:
  explicit SecretText(const Key32& secret) : text_(b64url_encode(secret)) {}
  ~SecretText() { sodium_memzero(text_.data(), text_.size()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Plaintext of the payload, wiped when it goes away.
struct WipedText {
  std::string text;
  ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

// The store's identity and peers as envelope text, sealed under the passphrase;
// the plain copies of the secret are wiped once they are no longer needed.
Result<std::string> seal_backup(const PeerStore& store, const KeyPair& keypair,
                                const std::string& passphrase) {
  if (passphrase.size() < kMinBackupPassphrase)
    return fail(internal("passphrase must be at least " + std::to_string(kMinBackupPassphrase) +
                         " characters"));
  SecretText secret(keypair.secret_key);
  BackupPayload payload{std::string(kPeerStoreSchema), *store.own_identity, store.peers};
  payload.own_identity.secret = secret.text();
  WipedText plain;
  auto serialized = payload.serialize();
  sodium_memzero(payload.own_identity.secret.data(), payload.own_identity.secret.size());
  if (!serialized)
    return fail(internal("payload json: " + serialized.error()));
  plain.text = std::move(serialized).value();
  DerivedKey key = backup_key(passphrase);
  Nonce24 nonce = random_nonce();
  auto sealed = aead_encrypt(
      key, nonce,
      std::span(reinterpret_cast<const std::uint8_t*>(plain.text.data()), plain.text.size()),
      kBackupAssociatedData);
  if (!sealed)
    return fail(internal("backup encrypt: " + sealed.error()));
  BackupEnvelope envelope{std::string(kBackupSchema), now_iso8601("1970-01-01T00:00:00Z"),
                          build::kVersion, b64url_encode(nonce), b64url_encode(*sealed)};
  return write_backup_envelope(envelope);
}

// The payload inside an envelope. Each fault has its own text, so that a wrong
// passphrase reads differently from a damaged or foreign file.
Result<BackupPayload> open_backup(const std::string& envelope_json, const std::string& passphrase) {
  if (passphrase.empty())
    return fail(internal("passphrase must not be empty"));
  auto envelope = read_backup_envelope(envelope_json);
  if (!envelope)
    return fail(internal("envelope parse: " + envelope.error()));
  if (envelope->schema != kBackupSchema)
    return fail(internal("unsupported backup schema: " + shorten_quoted(envelope->schema) +
                         " (expected " + std::string(kBackupSchema) + ")"));
  auto nonce = b64url_decode(envelope->nonce);
  if (!nonce)
    return fail(internal("nonce decode: " + nonce.error()));
  if (nonce->size() != kNonceLength)
    return fail(
        internal("nonce wrong length: " + std::to_string(nonce->size()) + " (expected 24)"));
  auto ciphertext = b64url_decode(envelope->ciphertext);
  if (!ciphertext)
    return fail(internal("ciphertext decode: " + ciphertext.error()));
  Nonce24 nonce24;
  std::copy(nonce->begin(), nonce->end(), nonce24.begin());
  DerivedKey key = backup_key(passphrase);
  auto plain = aead_decrypt(key, nonce24, *ciphertext, kBackupAssociatedData);
  if (!plain)
    return fail(backup_decrypt_error().display());
  auto payload = BackupPayload::deserialize(*plain);
  sodium_memzero(plain->data(), plain->size());
  if (!payload)
    return fail(payload_parse_error(payload.error()).display());
  return payload;
}

// Replaces the identity and merges the backup's peers.
Result<void> restore_into(PeerStore& store, const BackupPayload& payload) {
  const OwnIdentity& restored = payload.own_identity;
  store.own_identity = OwnIdentity{.public_key = restored.public_key,
                                   .secret = {},
                                   .name = restored.name,
                                   .device = restored.device,
                                   .created_at = restored.created_at};
  store.upsert_peers(payload.peers);
  return {};
}

// Puts back the secret the keychain held before the import, when a store
// write failed after the backup's secret went in. Nothing to put back when
// there was none.
Result<void> put_back_secret(Keychain& keychain, const std::optional<Key32>& previous) {
  if (!previous)
    return {};
  if (auto stored = keychain_store_secret(keychain, *previous); !stored)
    return fail("putting the previous secret back failed: " + stored.error() + "; " +
                std::string(kKeychainMismatchText));
  return {};
}

// The backup's identity becomes the device's: its secret goes into the
// keychain, and then, at once, the store that names its public key, written
// whole beforehand so that only a rename separates the two.
Result<void> restore_identity(PeerState& state, Keychain& keychain, BackupPayload& payload) {
  auto previous = keychain_load_secret(keychain);
  std::optional<Key32> put_back = previous ? *previous : std::nullopt;
  auto restored = change_peer_store_around(
      state, [&](PeerStore& store) { return restore_into(store, payload); },
      [&] { return mirror_secret_to_keychain(keychain, payload.own_identity.secret); },
      [&] { return put_back_secret(keychain, put_back); });
  sodium_memzero(payload.own_identity.secret.data(), payload.own_identity.secret.size());
  if (put_back)
    sodium_memzero(put_back->data(), put_back->size());
  if (previous && *previous)
    sodium_memzero((*previous)->data(), (*previous)->size());
  return restored;
}

}  // namespace

Result<std::string> identity_backup_status(CommandCall& call) {
  auto state = call.state<PeerState>("state");
  if (!state)
    return state.failure();
  // Read under the lock: it runs on the main thread, and a copy of the
  // whole store would cost far more than these four members.
  auto guard = (*state)->store.lock();
  if (!guard)
    return fail(peer_lock_error(guard.error()));
  const PeerStore& store = **guard;
  return json_text(ordered_json{{"has_identity", store.own_identity.has_value()},
                                {"has_never_backed_up", !store.last_backup_at.has_value()},
                                {"last_backup_at", store.last_backup_at.value_or("")},
                                {"peer_count", static_cast<std::uint32_t>(store.peers.size())}});
}

Result<std::string> export_identity_backup(CommandCall& call) {
  auto state = call.state<PeerState>("state");
  if (!state)
    return state.failure();
  auto passphrase = text_arg(call, "passphrase");
  if (!passphrase)
    return passphrase.failure();
  auto store = snapshot_peer_store(**state);
  if (!store)
    return store.failure();
  if (!store->own_identity)
    return fail(std::string("no identity yet — pair a device first"));
  auto keypair = store->own_identity->keypair(call.keychain());
  if (!keypair)
    return fail(keypair.error().display());
  auto envelope = seal_backup(*store, *keypair, *passphrase);
  if (!envelope)
    return envelope.failure();
  return json_string(*envelope);
}

Result<std::string> import_identity_backup(CommandCall& call) {
  auto state = call.state<PeerState>("state");
  if (!state)
    return state.failure();
  auto args = call.args();
  if (!args)
    return args.failure();
  auto envelope_json = (*args)->text("envelopeJson");
  if (!envelope_json)
    return envelope_json.failure();
  auto passphrase = (*args)->text("passphrase");
  if (!passphrase)
    return passphrase.failure();
  auto payload = open_backup(*envelope_json, *passphrase);
  if (!payload)
    return payload.failure();
  auto public_key = b64url_decode(payload->own_identity.public_key);
  if (!public_key)
    return fail("decode own_identity.public: " + public_key.error());
  std::lock_guard changing((*state)->identity_change);
  // An identity that cannot work would replace the only one that does.
  if (auto usable = check_restorable_identity(payload->own_identity, call.keychain()); !usable) {
    sodium_memzero(payload->own_identity.secret.data(), payload->own_identity.secret.size());
    return usable.failure();
  }
  if (auto restored = restore_identity(**state, call.keychain(), *payload); !restored)
    return restored.failure();
  const OwnIdentity& identity = payload->own_identity;
  return json_text(
      ordered_json{{"own_public_hex", to_hex(*public_key)},
                   {"name", identity.name},
                   {"device", identity.device},
                   {"peers_restored", static_cast<std::uint32_t>(payload->peers.size())},
                   {"backup_created_at", identity.created_at}});
}

}  // namespace uvo
