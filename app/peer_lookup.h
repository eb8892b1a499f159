// One stored peer and its static key, looked up by id in a copy of the peer
// store, for the commands that reach or check that peer. No lock is held
// once the copy is made.
#pragma once

#include <string>

#include "app/managed_states.h"
#include "base/result.h"
#include "pairing/x25519.h"

namespace uvo {

// The first stored peer with this id; fails with "unknown peer: {}".
Result<StoredPeer> stored_peer(PeerState& state, const std::string& peer_id);

// Its static key decoded; fails as stored_peer does or with
// "bad peer static_pk: {}". Its length is the caller's to check.
Result<Bytes> stored_peer_key(PeerState& state, const std::string& peer_id);

// The same key, which must have 32 bytes: "peer static_pk not 32 bytes".
Result<Key32> stored_peer_key32(PeerState& state, const std::string& peer_id);

// A decoded static key of 32 bytes, else "peer static_pk wrong length: {n}".
Result<Key32> sized_peer_key(const Bytes& key);

}  // namespace uvo
