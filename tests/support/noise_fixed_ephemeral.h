// Links whose ephemeral key is chosen by the caller, only so that tests can
// reproduce recorded handshakes byte for byte. A known ephemeral key exposes
// every session key of the link: nothing outside the tests includes this.
#pragma once

#include "pairing/noise_link.h"

namespace uvo {

NoiseInitiator initiator_with_fixed_ephemeral(const KeyPair& own, const Key32& expected_responder,
                                              const KeyPair& ephemeral);

asio::awaitable<PairingResult<NoiseStream>> handshake_responder_with_fixed_ephemeral(
    asio::ip::tcp::socket socket, KeyPair own, KeyPair ephemeral, Deadline deadline = {});

}  // namespace uvo
