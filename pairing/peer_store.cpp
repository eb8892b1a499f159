/*
 * Maps the peer store to and from peers.json through field tables for the JSON record layer, and
 * holds its in-memory operations. Saving checks the schema, then streams the encoded text into a
 * pending replacement file. save commits that file at once, while prepare_save hands it back for
 * the caller to commit later. Encode failures become Internal and file failures become Io. Upserts
 * either update a matching peer's changeable fields in place or append the peer. The identity and
 * peer tables are also exposed, so the backup payload uses the same records.
 */
#include "pairing/peer_store.h"

#include <unordered_map>

#include "base/atomic_file.h"
#include "base/quoted_text.h"
#include "generated/build_settings.h"

namespace uvo {
namespace {

// The texts of the two Trust values as they appear in the "trust" field.
constexpr json::Choice<Trust> kTrustNames[] = {{Trust::Verified, "verified"},
                                               {Trust::Unverified, "unverified"}};

// The two optional fields of older stores: a missing secret reads as empty,
// a missing trust as unverified.
const json::Field<OwnIdentity> kOwnIdentityFields[] = {
    json::text_field(&OwnIdentity::public_key, "public"),
    json::text_field(&OwnIdentity::secret, "secret", Presence::Optional),
    json::text_field(&OwnIdentity::name, "name"),
    json::text_field(&OwnIdentity::device, "device"),
    json::text_field(&OwnIdentity::created_at, "created_at"),
};

// Every field except trust is required. last_addrs is a list of plain strings.
const json::Field<StoredPeer> kStoredPeerFields[] = {
    json::text_field(&StoredPeer::id, "id"),
    json::text_field(&StoredPeer::name, "name"),
    json::text_field(&StoredPeer::device, "device"),
    json::text_field(&StoredPeer::static_pk, "static_pk"),
    json::text_field(&StoredPeer::paired_at, "paired_at"),
    json::text_field(&StoredPeer::last_seen_at, "last_seen_at"),
    json::choice_field(&StoredPeer::trust, "trust", kTrustNames, Presence::Optional),
    json::list_field(&StoredPeer::last_addrs, "last_addrs", "a list of strings",
                     json::text_element()),
};

// own_identity and last_backup_at are nullable. peers uses the shared element, so a backup's peer
// list has the same shape as the one here.
const json::Field<PeerStore> kPeerStoreFields[] = {
    json::text_field(&PeerStore::schema, "schema"),
    json::text_field(&PeerStore::version, "version"),
    json::nullable_record_field(&PeerStore::own_identity, "own_identity", own_identity_record()),
    json::element_field(&PeerStore::peers, "peers", stored_peers_element()),
    json::nullable_text_field(&PeerStore::last_backup_at, "last_backup_at"),
};
const json::Record<PeerStore> kPeerStore{{"a peer store object"}, kPeerStoreFields};

// The text of peers.json into the sink; fails with "store encode: {}".
Result<void> write_peer_store(TextSink& sink, const PeerStore& store) {
  // Strict UTF-8 means a name or address with invalid UTF-8 fails here as "store encode" instead
  // of being written.
  auto written =
      json::write_record_to(sink, store, kPeerStore, json::Layout::Indented, json::Utf8::Strict);
  if (!written)
    return fail("store encode: " + written.error());
  return {};
}

// What an upsert takes from a peer whose id is already stored.
void take_update(StoredPeer& stored, const StoredPeer& peer) {
  // The id is already equal. paired_at and trust keep their first stored values, so re-pairing
  // neither moves the peer nor resets its verification.
  stored.name = peer.name;
  stored.device = peer.device;
  stored.static_pk = peer.static_pk;
  stored.last_seen_at = peer.last_seen_at;
  stored.last_addrs = peer.last_addrs;
}

}  // namespace

PeerStore PeerStore::empty() {
  PeerStore store;
  store.schema = kPeerStoreSchema;
  // The version of the running build, not that of any earlier store.
  store.version = build::kVersion;
  return store;
}

// The comparison is exact, byte for byte. The found schema is quoted and shortened in the message,
// so a long or odd value cannot flood it.
PairingResult<void> PeerStore::check_schema() const {
  if (schema == kPeerStoreSchema)
    return {};
  return fail(PairingError::internal("unsupported store schema: " + shorten_quoted(schema) +
                                     " (expected " + std::string(kPeerStoreSchema) + ")"));
}

namespace {

// The checked, encoded store written whole, not yet in place.
PairingResult<PendingReplacement> prepare_store_file(const PeerStore& store,
                                                     const std::filesystem::path& path) {
  // The schema is checked before anything touches the disk, so a store with any other schema is
  // never written.
  auto schema_ok = store.check_schema();
  if (!schema_ok)
    return schema_ok.failure();
  // Written as it is encoded: a store of many peers is never held twice.
  auto prepared =
      prepare_replacement(path, [&store](TextSink& sink) { return write_peer_store(sink, store); });
  // Only the Encode step carries write_peer_store's text, so it becomes Internal. Every other step
  // is a file error, reported as Io from its error code.
  if (!prepared && prepared.error().step == AtomicWriteError::Step::Encode)
    return fail(PairingError::internal(prepared.error().message));
  if (!prepared)
    return fail(PairingError::io(prepared.error().code));
  return std::move(prepared).value();
}

}  // namespace

PairingResult<void> PeerStore::save(const std::filesystem::path& path) const {
  auto prepared = prepare_store_file(*this, path);
  if (!prepared)
    return prepared.failure();
  // Committing is the only step that puts the new file in place of peers.json.
  if (auto committed = prepared->commit(); !committed)
    return fail(PairingError::io(committed.error().code));
  return {};
}

PairingResult<PendingReplacement> PeerStore::prepare_save(const std::filesystem::path& path) const {
  return prepare_store_file(*this, path);
}

// A linear scan that stops at the first match, so any later peer with the same id is left
// untouched.
void PeerStore::upsert_peer(const StoredPeer& peer) {
  for (StoredPeer& stored : peers) {
    if (stored.id == peer.id)
      return take_update(stored, peer);
  }
  peers.push_back(peer);
}

void PeerStore::upsert_peers(const std::vector<StoredPeer>& incoming) {
  // No reallocation below, so the index's views of the ids stay valid.
  peers.reserve(peers.size() + incoming.size());
  // The index maps each id to its first position. emplace keeps the existing entry for a duplicate
  // id, so updates land on the same peer that upsert_peer would pick.
  std::unordered_map<std::string_view, std::size_t> first_with_id;
  first_with_id.reserve(peers.size() + incoming.size());
  for (std::size_t i = 0; i < peers.size(); ++i)
    first_with_id.emplace(peers[i].id, i);
  for (const StoredPeer& peer : incoming) {
    auto found = first_with_id.find(peer.id);
    if (found != first_with_id.end()) {
      take_update(peers[found->second], peer);
      continue;
    }
    // Appended peers are indexed too, so a later incoming peer with the same id updates the one
    // added earlier in this call. For example, stored [A] and incoming [B, A2, B2] give [A updated
    // by A2, B updated by B2].
    peers.push_back(peer);
    // The key views the id stored in peers, not the id of the incoming peer, which the caller
    // owns.
    first_with_id.emplace(peers.back().id, peers.size() - 1);
  }
}

// A linear scan. The pointer points into peers, so an upsert that appends can invalidate it.
const StoredPeer* PeerStore::find_peer(std::string_view id) const {
  for (const StoredPeer& peer : peers) {
    if (peer.id == id)
      return &peer;
  }
  return nullptr;
}

// Built once on first use and kept for the whole program, so the field table it refers to outlives
// every caller.
const json::Record<OwnIdentity>& own_identity_record() {
  static const json::Record<OwnIdentity> record{{"an own_identity object"}, kOwnIdentityFields};
  return record;
}

json::Element<std::vector<StoredPeer>> stored_peers_element() {
  // The peer record lives in a function-local static. Only the list element around it is built on
  // each call.
  static const json::Record<StoredPeer> peer{{"a peer object"}, kStoredPeerFields};
  return json::list_element("a list of peers", json::record_element(peer));
}

// Encodes into memory the same text that save writes to disk. A writer failure becomes Internal
// with its "store encode: " text.
PairingResult<std::string> encode_peer_store(const PeerStore& store) {
  StringSink sink;
  if (auto written = write_peer_store(sink, store); !written)
    return fail(PairingError::internal(written.error()));
  return sink.take();
}

Result<PeerStore> read_peer_store(std::string_view text) {
  return json::read_record_text(text, kPeerStore);
}

}  // namespace uvo
