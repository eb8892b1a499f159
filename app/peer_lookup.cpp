/*
 * Resolves a peer id into its stored record, then into its decoded static key, then into a fixed
 * 32-byte key, with each step built on the one before and passing its failure through unchanged.
 * The stored record comes from a snapshot of the peer store. sized_peer_key applies the same
 * length rule to a key that was decoded elsewhere.
 */
#include "app/peer_lookup.h"

#include <algorithm>
#include <optional>

#include "app/store_access.h"
#include "base/base64url.h"
#include "base/quoted_text.h"

namespace uvo {

namespace {

// The length must match exactly. An input of 31 or 33 bytes gives nothing; it is never padded or
// cut to fit.
std::optional<Key32> as_key32(const Bytes& bytes) {
  Key32 key;
  if (bytes.size() != key.size())
    return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

}  // namespace

Result<StoredPeer> stored_peer(PeerState& state, const std::string& peer_id) {
  auto store = snapshot_peer_store(state);
  if (!store)
    return store.failure();
  const StoredPeer* peer = store->find_peer(peer_id);
  if (peer == nullptr)
    return fail("unknown peer: " + shorten_quoted(peer_id));
  // The record is copied out of the local snapshot, so it stays valid after the snapshot is
  // destroyed.
  return *peer;
}

Result<Bytes> stored_peer_key(PeerState& state, const std::string& peer_id) {
  auto peer = stored_peer(state, peer_id);
  if (!peer)
    return peer.failure();
  auto key = b64url_decode(peer->static_pk);
  if (!key)
    return fail("bad peer static_pk: " + key.error());
  return key;
}

Result<Key32> stored_peer_key32(PeerState& state, const std::string& peer_id) {
  auto bytes = stored_peer_key(state, peer_id);
  if (!bytes)
    return bytes.failure();
  auto key = as_key32(*bytes);
  if (!key)
    return fail(std::string("peer static_pk not 32 bytes"));
  return *key;
}

Result<Key32> sized_peer_key(const Bytes& key) {
  auto sized = as_key32(key);
  if (!sized)
    return fail("peer static_pk wrong length: " + std::to_string(key.size()));
  return *sized;
}

}  // namespace uvo
