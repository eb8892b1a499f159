// What every relay command needs before it talks to the relay: the relay
// client, made afresh for each command from the settings value (the pinned
// key decoded, the host looked up) and the device's key pair. No lock is held
// while any of this waits.
#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "app/keychain_lane.h"
#include "app/managed_states.h"
#include "base/result.h"
#include "relay/relay_client.h"
#include "relay/relay_settings.h"

namespace uvo {

// How many envelopes one fetch asks the relay for.
inline constexpr std::uint32_t RELAY_FETCH_LIMIT = 50;

// The client for one command, bounded by the settings' request timeout: the
// own key pair first (made and recorded when missing, peers.json written),
// then the pinned key and the host's address, whose failures are their own
// texts, unprefixed.
asio::awaitable<Result<RelayClient>> relay_client_for(PeerState& state, KeychainLane& keychain,
                                                      const RelaySettings& settings,
                                                      KeychainCaller caller = KeychainCaller::User);

}  // namespace uvo
