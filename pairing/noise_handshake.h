// One side of the XK handshake of Noise_XK_25519_ChaChaPoly_BLAKE2b, message by
// message, without any I/O: the initiator knows the responder's static key
// beforehand and sends its own, encrypted, in the third message.
//   <- s
//   -> e, es
//   <- e, ee
//   -> s, se
// Empty prologue, no pre-shared key. Failures carry the texts users see inside
// PairingError. One owner at a time; secrets are wiped when it goes away.
#pragma once

#include <optional>
#include <string_view>

#include "pairing/noise_cipher.h"
#include "pairing/x25519.h"

namespace uvo::noise {

inline constexpr std::string_view kProtocolName = "Noise_XK_25519_ChaChaPoly_BLAKE2b";

// The parsed protocol name: the one constant set of every link.
struct Params {
  std::string_view pattern;
  std::string_view dh;
  std::string_view cipher;
  std::string_view hash;
};
// Fails with "pattern error: ..." when the name is not one this code speaks.
NoiseResult<Params> parse_params(std::string_view protocol_name);

// The two directions of an established link; their counters start at 0.
struct Transport {
  CipherState send;
  CipherState receive;
};

class XkHandshake {
 public:
  // A fixed ephemeral key is only for reproducing recorded handshakes; without
  // one, each side draws a fresh key when it writes its first message.
  static XkHandshake initiator(const KeyPair& own, const Key32& responder_static,
                               std::optional<KeyPair> ephemeral = std::nullopt);
  static XkHandshake responder(const KeyPair& own, std::optional<KeyPair> ephemeral = std::nullopt);

  // The next message of this side, carrying the payload.
  NoiseResult<Bytes> write_message(ByteView payload);
  // Reads the other side's next message; returns its payload.
  NoiseResult<Bytes> read_message(ByteView message);

  bool is_initiator() const { return initiator_; }
  bool finished() const { return step_ == 3; }
  // Known from the start on the initiator, after message 3 on the responder.
  const std::optional<Key32>& remote_static() const { return remote_static_; }
  const Hash& handshake_hash() const { return symmetric_.handshake_hash(); }
  // Fails with "state error: HandshakeNotFinished" before message 3.
  NoiseResult<Transport> into_transport() const;

 private:
  XkHandshake(bool initiator, const KeyPair& own, std::optional<KeyPair> ephemeral);

  NoiseResult<Unit> mix_dh(const KeyPair& own, const Key32& remote);
  NoiseResult<Unit> check_turn(bool writing) const;
  NoiseResult<Unit> write_ephemeral(Bytes& out);
  NoiseResult<Unit> write_static(Bytes& out);
  NoiseResult<Unit> read_ephemeral(ByteView& in);
  NoiseResult<Unit> read_static(ByteView& in);

  bool initiator_;
  int step_ = 0;  // messages done, 0 to 3
  SymmetricState symmetric_;
  KeyPair own_;
  std::optional<KeyPair> ephemeral_;
  std::optional<KeyPair> fixed_ephemeral_;
  std::optional<Key32> remote_static_;
  std::optional<Key32> remote_ephemeral_;
};

}  // namespace uvo::noise
