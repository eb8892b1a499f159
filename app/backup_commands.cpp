#include "app/backup_commands.h"

#include <sodium.h>

#include <optional>

#include "app/paired_peer.h"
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

// The secret that the stored identity's key names, which an import must
// keep until the store names the new key; nothing when there is no usable
// one (no item, one of the wrong length, another key's, a damaged record),
// since then there is nothing to lose and the import is the way back. A
// keychain that does not answer refuses the import: what it holds is unknown.
Result<std::optional<Key32>> current_secret(PeerState& state, Keychain& keychain,
                                            KeychainDeadline deadline) {
  auto store = snapshot_peer_store(state);
  if (!store)
    return store.failure();
  if (!store->own_identity)
    return std::optional<Key32>();
  auto pair = store->own_identity->held_keypair(keychain, deadline);
  if (!pair && pair.error().kind() == PairingError::Kind::Keychain)
    return fail(pair.error().display());
  if (!pair || !*pair)
    return std::optional<Key32>();
  std::optional<Key32> secret((*pair)->secret_key);
  sodium_memzero((*pair)->secret_key.data(), (*pair)->secret_key.size());
  return secret;
}

// After an import that failed with the old secret kept, the identity item
// is looked at once more, as its next use would: the kept copy goes when the
// item holds the stored key's secret, or goes back into it when it does not.
// Not while the backup's store may still land: the next use mends what it
// leaves. Never through a prompt: the user has just been asked, or said no.
void settle_kept_secret(PeerState& state, Keychain& keychain, KeychainDeadline deadline) {
  if (keychain.store_may_land(KeychainItem::Identity))
    return;
  auto store = snapshot_peer_store(state);
  if (store && store->own_identity) {
    auto pair = store->own_identity->keypair(keychain.without_prompts(), deadline);
    if (pair)
      sodium_memzero(pair->secret_key.data(), pair->secret_key.size());
  }
}

// Puts the kept secret back when the store could not take the new key. When
// that fails too, the kept item still holds it, and the next use of the
// identity puts it back.
Result<void> put_back_secret(Keychain& keychain, const std::optional<Key32>& previous,
                             KeychainDeadline deadline) {
  if (!previous)
    return {};
  if (auto restored = restore_kept_secret(keychain, *previous, deadline); !restored)
    return fail("putting the previous secret back failed: " + restored.error() +
                "; it is kept in the keychain and goes back at the next use");
  return {};
}

// The backup's identity becomes the device's: the secret it replaces goes to
// the keychain's kept item first, then the backup's secret into the identity
// item, and then, at once, the store that names its public key, written
// whole beforehand so that only a rename separates the two. The kept secret
// goes once the store names the new key; until then, whatever came of the
// keychain's store (a timeout whose store lands later, a refusal, a crash
// before the rename), the next use of the identity finds the secret that
// the stored key names.
Result<void> restore_identity(PeerState& state, Keychain& keychain, BackupPayload& payload,
                              KeychainDeadline deadline) {
  auto previous = current_secret(state, keychain, deadline);
  if (!previous)
    return previous.failure();
  // A backup without a secret leaves the keychain as it is.
  std::optional<Key32> kept;
  if (!payload.own_identity.secret.empty())
    std::swap(kept, *previous);
  if (kept) {
    if (auto stored = keychain_store_secret(keychain, *kept, KeychainItem::Kept, deadline);
        !stored) {
      sodium_memzero(kept->data(), kept->size());
      return stored;
    }
  }
  auto restored = change_peer_store_around(
      state, [&](PeerStore& store) { return restore_into(store, payload); },
      [&] { return mirror_secret_to_keychain(keychain, payload.own_identity.secret, deadline); },
      [&] { return put_back_secret(keychain, kept, deadline); });
  if (restored && kept)
    (void)keychain_remove_secret(keychain, KeychainItem::Kept, deadline);
  if (!restored && kept)
    settle_kept_secret(state, keychain, deadline);
  if (kept)
    sodium_memzero(kept->data(), kept->size());
  if (*previous)
    sodium_memzero((*previous)->data(), (*previous)->size());
  return restored;
}

// The import's keychain steps and store write, as one job of the keychain
// lane: no other use of the identity comes between them.
Result<void> import_identity(PeerState& state, Keychain& keychain, BackupPayload& payload,
                             KeychainDeadline deadline) {
  // An identity that cannot work would replace the only one that does.
  auto usable = check_restorable_identity(payload.own_identity, keychain, deadline);
  auto restored = usable ? restore_identity(state, keychain, payload, deadline) : usable;
  sodium_memzero(payload.own_identity.secret.data(), payload.own_identity.secret.size());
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

asio::awaitable<Result<std::string>> export_identity_backup(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    co_return state.failure();
  auto passphrase = text_arg(*call, "passphrase");
  if (!passphrase)
    co_return passphrase.failure();
  auto store = snapshot_peer_store(**state);
  if (!store)
    co_return store.failure();
  if (!store->own_identity)
    co_return fail(std::string("no identity yet — pair a device first"));
  auto keypair = co_await call->keychain().run<KeyPair>(
      [&](Keychain& keychain, KeychainDeadline deadline) -> Result<KeyPair> {
        auto pair = store->own_identity->keypair(keychain, deadline);
        if (!pair)
          return fail(pair.error().display());
        return std::move(pair).value();
      });
  if (!keypair)
    co_return keypair.failure();
  auto envelope = seal_backup(*store, *keypair, *passphrase);
  sodium_memzero(keypair->secret_key.data(), keypair->secret_key.size());
  if (!envelope)
    co_return envelope.failure();
  co_return json_string(*envelope);
}

asio::awaitable<Result<std::string>> import_identity_backup(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    co_return state.failure();
  auto texts = text_args(*call, {"envelopeJson", "passphrase"});
  if (!texts)
    co_return texts.failure();
  const auto& [envelope_json, passphrase] = *texts;
  auto payload = open_backup(envelope_json, passphrase);
  if (!payload)
    co_return payload.failure();
  auto public_key = b64url_decode(payload->own_identity.public_key);
  if (!public_key)
    co_return fail("decode own_identity.public: " + public_key.error());
  auto imported =
      co_await call->keychain().run<void>([&](Keychain& keychain, KeychainDeadline deadline) {
        return import_identity(**state, keychain, *payload, deadline);
      });
  if (!imported) {
    sodium_memzero(payload->own_identity.secret.data(), payload->own_identity.secret.size());
    co_return imported.failure();
  }
  // Their responders speak with the key pair that the device no longer has.
  call->responders().end_all(std::string(kIdentityChangedText));
  const OwnIdentity& identity = payload->own_identity;
  co_return json_text(
      ordered_json{{"own_public_hex", to_hex(*public_key)},
                   {"name", identity.name},
                   {"device", identity.device},
                   {"peers_restored", static_cast<std::uint32_t>(payload->peers.size())},
                   {"backup_created_at", identity.created_at}});
}

}  // namespace uvo
