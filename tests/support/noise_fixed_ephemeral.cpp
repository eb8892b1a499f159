/*
 * Builds each end of a Noise XK link from a handshake state given a caller-chosen ephemeral key
 * pair, then passes that state to the link builder used for ordinary links, so that only the
 * ephemeral key differs.
 */
#include "tests/support/noise_fixed_ephemeral.h"

#include "pairing/noise_link_builder.h"

namespace uvo {

NoiseInitiator initiator_with_fixed_ephemeral(const KeyPair& own, const Key32& expected_responder,
                                              const KeyPair& ephemeral) {
  return NoiseLinkBuilder::initiator(
      noise::XkHandshake::initiator(own, expected_responder, ephemeral), own.public_key,
      expected_responder);
}

asio::awaitable<PairingResult<NoiseStream>> handshake_responder_with_fixed_ephemeral(
    asio::ip::tcp::socket socket, KeyPair own, KeyPair ephemeral, Deadline deadline) {
  return NoiseLinkBuilder::run_responder(
      std::move(socket), noise::XkHandshake::responder(own, ephemeral), own.public_key, deadline);
}

}  // namespace uvo
