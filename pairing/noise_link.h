// The secure link under every network exchange: a Noise_XK_25519_ChaChaPoly_BLAKE2b
// handshake over one TCP connection, then encrypted transport frames (see
// noise_frame.h). The initiator always knows the responder's static key
// beforehand; the responder learns the initiator's in the third message and
// trusts nothing by it: deciding whether to trust that key is the caller's
// business.
//
// Calling order: connect, NoiseInitiator::create, handshake_initiator (or
// handshake_responder on an accepted connection), then any sequence of
// send_frame and recv_frame, one at a time, from one task. Dropping the
// NoiseStream closes the connection; a failed operation leaves the link
// unusable, so the caller drops it.
//
// Every network operation takes an optional Deadline (noise_deadline.h): a peer
// that stalls past it ends the operation with PairingError Io "timed out" and
// the connection is closed. Without one, an operation waits as long as the
// connection stays open.
//
// Errors (PairingError): Handshake with the Noise texts ("decrypt error" for a
// message that fails authentication, "input error" for a handshake message too
// short for its tokens, "diffie-hellman error", "state error: ...") or the
// handshake's own texts below; Decrypt for a transport message that fails;
// TooLarge; Io.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>
#include "pairing/noise_asio.h"

#include "pairing/noise_deadline.h"
#include "pairing/noise_frame.h"
#include "pairing/noise_handshake.h"
#include "pairing/pairing_error.h"
#include "pairing/x25519.h"

namespace uvo {

// The largest plaintext of one transport message: with its 16-byte tag it
// fills a frame of 65,535 bytes.
inline constexpr std::size_t kMaxTransportPlaintext = kMaxFrameBody - noise::kTagLen;

inline constexpr std::string_view kPatternParseFailed =
    "pattern parse failed (constant should be valid)";
inline constexpr std::string_view kResponderMismatch = "responder static mismatch — possible MITM";
inline constexpr std::string_view kNoInitiatorStatic =
    "initiator did not transmit static key in msg 3";

// The protocol parameters of every link, parsed from
// "Noise_XK_25519_ChaChaPoly_BLAKE2b"; the error is the Noise text.
Result<noise::Params, std::string> noise_params();

// Handshake carrying a text of the Noise implementation.
PairingError handshake_error(std::string noise_text);

class NoiseStream;

// The prepared initiator side: the own static key pair and the responder key
// it expects. Used once: handshake_initiator consumes it.
class NoiseInitiator {
 public:
  // Internal when the protocol parameters do not parse.
  static PairingResult<NoiseInitiator> create(const KeyPair& own, const Key32& expected_responder);

  const Key32& own_static() const { return own_static_; }
  const Key32& expected_responder() const { return expected_responder_; }

 private:
  NoiseInitiator(noise::XkHandshake state, const Key32& own_static, const Key32& expected);

  friend class NoiseLinkBuilder;

  noise::XkHandshake state_;
  Key32 own_static_;
  Key32 expected_responder_;
};

// An established link, owned by one task.
class NoiseStream {
 public:
  NoiseStream(NoiseStream&&) = default;
  NoiseStream& operator=(NoiseStream&&) = default;

  // Encrypts and writes one transport message. TooLarge (size, 65,519) for a
  // longer plaintext, and then nothing is written; Handshake when the sending
  // counter is exhausted; Io.
  asio::awaitable<PairingResult<void>> send_frame(std::span<const std::uint8_t> plaintext,
                                                  Deadline deadline = {});
  // The same for a plaintext given in parts, sent as their concatenation.
  asio::awaitable<PairingResult<void>> send_frame(
      std::span<const std::span<const std::uint8_t>> parts, Deadline deadline = {});
  // Reads and decrypts one transport message. Io, or Decrypt ("decrypt error"
  // for a body that is too short, altered or out of order).
  asio::awaitable<PairingResult<std::vector<std::uint8_t>>> recv_frame(Deadline deadline = {});
  // The same, the plaintext left in the stream's own buffer: valid until the
  // next receive on this stream.
  asio::awaitable<PairingResult<std::span<const std::uint8_t>>> recv_frame_view(
      Deadline deadline = {});

  const Key32& own_static() const { return own_static_; }
  // The expected key on the initiator, the key the initiator sent on the responder.
  const Key32& remote_static() const { return remote_static_; }

  // Kept for the layer above from one message to the next: the LAN messages
  // are reassembled in it (lan_messages.h), so a run of large messages takes
  // that memory once instead of mapping it anew for each.
  std::vector<std::uint8_t>& message_buffer() { return message_buffer_; }

 private:
  NoiseStream(asio::ip::tcp::socket socket, noise::Transport transport, const Key32& own_static,
              const Key32& remote_static);
  friend class NoiseLinkBuilder;

  asio::ip::tcp::socket socket_;
  noise::Transport transport_;
  Key32 own_static_;
  Key32 remote_static_;
  // Reused by every send and every receive of the link; they never shrink.
  std::vector<std::uint8_t> send_buffer_;
  std::vector<std::uint8_t> recv_buffer_;
  std::vector<std::uint8_t> message_buffer_;
};

// Runs the initiator side on a connected socket: the three messages, then the
// check that the responder holds the expected key (Handshake "responder static
// mismatch — possible MITM" otherwise). Consumes both; on failure the
// connection is closed.
asio::awaitable<PairingResult<NoiseStream>> handshake_initiator(asio::ip::tcp::socket socket,
                                                                NoiseInitiator initiator,
                                                                Deadline deadline = {});

// Runs the responder side on an accepted socket with the own static key pair.
// The stream's remote key is the initiator's static key. On failure the
// connection is closed.
asio::awaitable<PairingResult<NoiseStream>> handshake_responder(asio::ip::tcp::socket socket,
                                                                KeyPair own,
                                                                Deadline deadline = {});

}  // namespace uvo
