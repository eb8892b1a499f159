#include "pairing/peer_store.h"

#include <unordered_map>

#include "base/atomic_file.h"
#include "base/json_text.h"
#include "generated/build_settings.h"

namespace uvo {
namespace {

using nlohmann::ordered_json;

ordered_json optional_text_json(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

Result<Trust> read_trust(const json::Reader& reader, json::Value* value) {
  if (value == nullptr)
    return Trust::Unverified;
  auto text = reader.string(*value);
  if (!text)
    return text.failure();
  if (*text == "verified")
    return Trust::Verified;
  if (*text == "unverified")
    return Trust::Unverified;
  return fail(reader.error_at(
      "unknown variant `" + *text + "`, expected `verified` or `unverified`", *value));
}

// What an upsert takes from a peer whose id is already stored.
void take_update(StoredPeer& stored, const StoredPeer& peer) {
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
  store.version = build::kVersion;
  return store;
}

PairingResult<void> PeerStore::check_schema() const {
  if (schema == kPeerStoreSchema)
    return {};
  return fail(PairingError::internal("unsupported store schema: " + schema + " (expected " +
                                     std::string(kPeerStoreSchema) + ")"));
}

PairingResult<void> PeerStore::save(const std::filesystem::path& path) const {
  auto schema_ok = check_schema();
  if (!schema_ok)
    return schema_ok;
  auto text = encode_peer_store(*this);
  if (!text)
    return text.failure();
  auto written = write_file_atomically(path, *text);
  if (!written)
    return fail(PairingError::io(written.error().code));
  return {};
}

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
    peers.push_back(peer);
    first_with_id.emplace(peers.back().id, peers.size() - 1);
  }
}

const StoredPeer* PeerStore::find_peer(std::string_view id) const {
  for (const StoredPeer& peer : peers) {
    if (peer.id == id)
      return &peer;
  }
  return nullptr;
}

ordered_json own_identity_json(const OwnIdentity& identity) {
  ordered_json object = ordered_json::object();
  object["public"] = identity.public_key;
  object["secret"] = identity.secret;
  object["name"] = identity.name;
  object["device"] = identity.device;
  object["created_at"] = identity.created_at;
  return object;
}

ordered_json stored_peer_json(const StoredPeer& peer) {
  ordered_json object = ordered_json::object();
  object["id"] = peer.id;
  object["name"] = peer.name;
  object["device"] = peer.device;
  object["static_pk"] = peer.static_pk;
  object["paired_at"] = peer.paired_at;
  object["last_seen_at"] = peer.last_seen_at;
  object["trust"] = peer.trust == Trust::Verified ? "verified" : "unverified";
  object["last_addrs"] = peer.last_addrs;
  return object;
}

PairingResult<std::string> encode_peer_store(const PeerStore& store) {
  ordered_json object = ordered_json::object();
  object["schema"] = store.schema;
  object["version"] = store.version;
  object["own_identity"] =
      store.own_identity ? own_identity_json(*store.own_identity) : ordered_json(nullptr);
  ordered_json peers = ordered_json::array();
  for (const StoredPeer& peer : store.peers)
    peers.push_back(stored_peer_json(peer));
  object["peers"] = std::move(peers);
  object["last_backup_at"] = optional_text_json(store.last_backup_at);
  try {
    return object.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return fail(PairingError::internal("store encode: " + json::library_message(error.what())));
  }
}

Result<OwnIdentity> read_own_identity(const json::Reader& reader, json::Value& value) {
  static constexpr std::array<std::string_view, 5> kNames = {"public", "secret", "name", "device",
                                                             "created_at"};
  auto fields = reader.fields(value, kNames, "an own_identity object");
  if (!fields)
    return fields.failure();
  OwnIdentity identity;
  std::string* targets[] = {&identity.public_key, &identity.secret, &identity.name,
                            &identity.device, &identity.created_at};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    json::Value* slot = (*fields)[i];
    if (slot == nullptr && kNames[i] == "secret")
      continue;  // older and newer stores alike may leave it out
    auto text = reader.required_string(slot, kNames[i], value);
    if (!text)
      return text.failure();
    *targets[i] = std::move(*text);
  }
  return identity;
}

Result<StoredPeer> read_stored_peer(const json::Reader& reader, json::Value& value) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "id", "name", "device", "static_pk", "paired_at", "last_seen_at", "trust", "last_addrs"};
  auto fields = reader.fields(value, kNames, "a peer object");
  if (!fields)
    return fields.failure();
  StoredPeer peer;
  std::string* texts[] = {&peer.id,        &peer.name,      &peer.device,
                          &peer.static_pk, &peer.paired_at, &peer.last_seen_at};
  for (std::size_t i = 0; i < 6; ++i) {
    auto text = reader.required_string((*fields)[i], kNames[i], value);
    if (!text)
      return text.failure();
    *texts[i] = std::move(*text);
  }
  auto trust = read_trust(reader, (*fields)[6]);
  if (!trust)
    return trust.failure();
  peer.trust = *trust;
  auto addrs_slot = reader.required((*fields)[7], "last_addrs", value);
  if (!addrs_slot)
    return addrs_slot.failure();
  auto addrs = reader.string_list(**addrs_slot);
  if (!addrs)
    return addrs.failure();
  peer.last_addrs = std::move(*addrs);
  return peer;
}

Result<std::vector<StoredPeer>> read_stored_peers(const json::Reader& reader, json::Value& value) {
  return reader.array_of<StoredPeer>(value, "a list of peers", read_stored_peer);
}

namespace {

Result<PeerStore> read_peer_store_root(const json::Reader& reader, json::Value& root) {
  static constexpr std::array<std::string_view, 5> kNames = {"schema", "version", "own_identity",
                                                             "peers", "last_backup_at"};
  auto fields = reader.fields(root, kNames, "a peer store object");
  if (!fields)
    return fields.failure();
  auto [schema_slot, version_slot, identity_slot, peers_slot, backup_slot] = *fields;
  PeerStore store;
  auto schema = reader.required_string(schema_slot, "schema", root);
  if (!schema)
    return schema.failure();
  store.schema = std::move(*schema);
  auto version = reader.required_string(version_slot, "version", root);
  if (!version)
    return version.failure();
  store.version = std::move(*version);
  if (identity_slot != nullptr && !identity_slot->is_null()) {
    auto identity = read_own_identity(reader, *identity_slot);
    if (!identity)
      return identity.failure();
    store.own_identity = std::move(*identity);
  }
  auto peers_present = reader.required(peers_slot, "peers", root);
  if (!peers_present)
    return peers_present.failure();
  auto peers = read_stored_peers(reader, **peers_present);
  if (!peers)
    return peers.failure();
  store.peers = std::move(*peers);
  auto backup = reader.optional_string(backup_slot);
  if (!backup)
    return backup.failure();
  store.last_backup_at = std::move(*backup);
  return store;
}

}  // namespace

Result<PeerStore> read_peer_store(std::string_view text) {
  return json::read_document(text, read_peer_store_root);
}

}  // namespace uvo
