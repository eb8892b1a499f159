// The steps of a handshake on a socket, behind handshake_initiator and
// handshake_responder. Only the link itself and the tests' recorded-handshake
// seam build links through it directly.
#pragma once

#include "pairing/noise_link.h"

namespace uvo {

// A stateless set of static steps. As a friend of NoiseInitiator and NoiseStream, it reaches their
// private constructors and the initiator's handshake state.
class NoiseLinkBuilder {
 public:
  // Wraps an already-built state, such as one with a fixed ephemeral key, without checking that
  // its responder key matches expected_responder. run_initiator compares the two at the end.
  static NoiseInitiator initiator(noise::XkHandshake state, const Key32& own_static,
                                  const Key32& expected_responder);
  static asio::awaitable<PairingResult<NoiseStream>> run_initiator(asio::ip::tcp::socket socket,
                                                                   NoiseInitiator initiator,
                                                                   Deadline deadline);
  // Takes the own public key apart from the state; it becomes the stream's own_static.
  static asio::awaitable<PairingResult<NoiseStream>> run_responder(asio::ip::tcp::socket socket,
                                                                   noise::XkHandshake state,
                                                                   Key32 own_static,
                                                                   Deadline deadline);

 private:
  // Called before the first message, so back-to-back frames are not delayed by Nagle's algorithm.
  static void send_without_delay(asio::ip::tcp::socket& socket);
  static asio::awaitable<PairingResult<void>> send_message(asio::ip::tcp::socket& socket,
                                                           noise::XkHandshake& state,
                                                           Deadline deadline);
  static asio::awaitable<PairingResult<void>> receive_message(asio::ip::tcp::socket& socket,
                                                              noise::XkHandshake& state,
                                                              Deadline deadline);
  // Runs exactly three messages, alternating by role, and stops at the first failure.
  static asio::awaitable<PairingResult<void>> exchange_messages(asio::ip::tcp::socket& socket,
                                                                noise::XkHandshake& state,
                                                                Deadline deadline);
  // Moves the socket into the new stream; the state must have completed all three messages.
  static PairingResult<NoiseStream> finish(asio::ip::tcp::socket socket,
                                           const noise::XkHandshake& state, const Key32& own_static,
                                           const Key32& remote_static);
};

}  // namespace uvo
