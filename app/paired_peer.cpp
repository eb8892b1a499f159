/*
 * Builds the PairedPeer from the two static keys and renders it as the ordered record or the
 * sorted map. It also turns it into a StoredPeer written through change_peer_store. The write
 * checks the store's own identity under the store's lock, so a pairing that spoke with a replaced
 * key is refused rather than stored.
 */
#include "app/paired_peer.h"

#include "app/store_access.h"
#include "app/wall_clock.h"
#include "base/base64url.h"
#include "base/hex.h"
#include "pairing/safety_number.h"

namespace uvo {

PairedPeer paired_peer(const Key32& own, const Key32& peer, std::string name, std::string device,
                       std::vector<std::string> addrs) {
  return PairedPeer{to_hex(peer),      std::move(name),
                    std::move(device), safety_number(own, peer),
                    std::move(addrs),  peer};
}

namespace {

// The members of both forms; the JSON type decides their order.
template <class Json>
Json paired_peer_json(const PairedPeer& peer) {
  // static_pk is in neither form; the id already carries the same key as hex.
  return Json{{"id", peer.id},
              {"peer_name", peer.peer_name},
              {"peer_device", peer.peer_device},
              {"safety_number", peer.safety_number},
              {"peer_addrs", peer.peer_addrs}};
}

}  // namespace

nlohmann::ordered_json paired_peer_record(const PairedPeer& peer) {
  return paired_peer_json<nlohmann::ordered_json>(peer);
}

nlohmann::json paired_peer_map(const PairedPeer& peer) {
  return paired_peer_json<nlohmann::json>(peer);
}

Result<void> store_paired_peer(PeerState& state, const Key32& own, const PairedPeer& peer) {
  StoredPeer stored;
  stored.id = peer.id;
  stored.name = peer.peer_name;
  stored.device = peer.peer_device;
  stored.static_pk = b64url_encode(peer.static_pk);
  // The two stamps come from two clock reads, so they can differ slightly.
  stored.paired_at = now_iso8601();
  stored.last_seen_at = now_iso8601();
  stored.trust = Trust::Unverified;
  stored.last_addrs = peer.peer_addrs;
  const std::string own_public_key = b64url_encode(own);
  return change_peer_store(state, [&](PeerStore& store) -> Result<void> {
    // Compared as base64url text, the form the store holds; a store with no own identity fails the
    // same way as one naming another key.
    if (!store.own_identity || store.own_identity->public_key != own_public_key)
      return fail(std::string(kIdentityChangedText));
    store.upsert_peer(stored);
    return {};
  });
}

}  // namespace uvo
