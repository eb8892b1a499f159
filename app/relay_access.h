// What every relay command needs before it talks to the relay: the relay
// client, made afresh for each command from the settings value (the pinned
// key decoded, the host looked up) and the device's key pair; and the stored
// key of the peer that a delivery goes to. No lock is held while any of this
// waits.
#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "keychain.h"
#include "managed_states.h"
#include "relay_client.h"
#include "relay_settings.h"
#include "result.h"

namespace uvo {

// How many envelopes one fetch asks the relay for.
inline constexpr std::uint32_t RELAY_FETCH_LIMIT = 50;

// The client for one command, bounded by the settings' request timeout: the
// own key pair first (made and recorded when missing, peers.json written),
// then the pinned key and the host's address, whose failures are their own
// texts, unprefixed.
asio::awaitable<Result<RelayClient>> relay_client_for(PeerState& state, Keychain& keychain,
                                                      const RelaySettings& settings);

// The decoded static key of the first stored peer with this id, from a copy
// of the store; fails with "unknown peer: {}" or "bad peer static_pk: {}".
// Its length is the caller's to check.
Result<Bytes> stored_peer_key(PeerState& state, const std::string& peer_id);

}  // namespace uvo
