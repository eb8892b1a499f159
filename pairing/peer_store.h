// The peer store: the device's own identity record, its paired peers and the
// time of the last identity backup. In memory it is one `PeerStore`; on disk
// it is peers.json, always rewritten whole with the atomic file write. The
// operations hold no lock; the command layer calls them under its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/json_record.h"
#include "pairing/identity.h"
#include "pairing/pairing_error.h"

namespace uvo {

inline constexpr std::string_view kPeerStoreSchema = "UVO-PEER-STORE-V1";

enum class Trust { Unverified, Verified };

struct StoredPeer {
  std::string id;  // the static public key as 64 lower-case hex digits
  std::string name;
  std::string device;
  std::string static_pk;  // the same key as base64url
  std::string paired_at;
  std::string last_seen_at;
  Trust trust = Trust::Unverified;
  std::vector<std::string> last_addrs;

  bool operator==(const StoredPeer&) const = default;
};

struct PeerStore {
  std::string schema;
  std::string version;
  std::optional<OwnIdentity> own_identity;
  std::vector<StoredPeer> peers;
  std::optional<std::string> last_backup_at;

  // The store of a first launch: this schema and version, nothing else.
  static PeerStore empty();

  // Fails with Internal "unsupported store schema: {} (expected {})".
  PairingResult<void> check_schema() const;
  // Writes peers.json atomically; Io or Internal on failure, in which case
  // the old file is left as it was.
  PairingResult<void> save(const std::filesystem::path& path) const;
  // The first half of save: the new file written whole, for the caller to
  // commit once a step that must come between has succeeded. Saves that run
  // meanwhile do not disturb it.
  PairingResult<PendingReplacement> prepare_save(const std::filesystem::path& path) const;
  // Inserts the peer, or updates the first stored peer with its id, keeping
  // that peer's place, `paired_at` and trust.
  void upsert_peer(const StoredPeer& peer);
  // The same for each peer in turn, in time linear in both lists.
  void upsert_peers(const std::vector<StoredPeer>& incoming);
  // The first peer whose id equals `id` byte for byte.
  const StoredPeer* find_peer(std::string_view id) const;

  bool operator==(const PeerStore&) const = default;
};

// The text of peers.json: two-space layout, no line break at the end. Fails
// with Internal "store encode: {}".
PairingResult<std::string> encode_peer_store(const PeerStore& store);

// Reads the text of peers.json; fails with the JSON reader's text, which
// start-up puts behind "store decode: ". The schema is not checked here.
Result<PeerStore> read_peer_store(std::string_view text);

// The records of peers.json that the identity backup's payload shares.
const json::Record<OwnIdentity>& own_identity_record();
// "peers": a list of StoredPeer records.
json::Element<std::vector<StoredPeer>> stored_peers_element();

}  // namespace uvo
