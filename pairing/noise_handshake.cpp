/*
 * Runs one side of the Noise XK handshake as a state machine over a SymmetricState. Each message
 * written or read first checks from the step counter whose turn it is. It then processes its
 * tokens (an ephemeral key, an encrypted static key, Diffie-Hellman mixes) and finally encrypts or
 * decrypts the payload, advancing the step only on success. Both sides hash the empty prologue and
 * then the responder's static key, so their transcripts start out equal. A failure partway leaves
 * the symmetric state partly mixed with step_ not advanced. After three messages, into_transport
 * splits the state into the send and receive ciphers.
 */
#include "pairing/noise_handshake.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

namespace uvo::noise {
namespace {

// Precondition: in holds at least 32 bytes. The callers check the length or decrypt exactly that
// many bytes first.
Key32 take_key(ByteView& in) {
  Key32 key;
  std::copy_n(in.begin(), key.size(), key.begin());
  in = in.subspan(key.size());
  return key;
}

std::string state_error(std::string_view problem) {
  return "state error: " + std::string(problem);
}

}  // namespace

// Splits the name on '_': "Noise_XK_25519_ChaChaPoly_BLAKE2b" yields five parts (Noise, XK, 25519,
// ChaChaPoly, BLAKE2b). Any other count fails as TooFewParameters, including a name with extra
// underscores. The returned views point into name, so the caller's string must outlive them.
NoiseResult<Params> parse_params(std::string_view name) {
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    auto cut = name.find('_');
    parts.push_back(name.substr(0, cut));
    // When no '_' remains, the last piece has been taken and the loop ends. A trailing '_', as in
    // "a_", also ends it without adding an empty part.
    name = cut == std::string_view::npos ? std::string_view{} : name.substr(cut + 1);
  }
  if (parts.size() != 5 || parts[0] != "Noise")
    return fail(std::string("pattern error: TooFewParameters"));
  if (parts[1] != "XK")
    return fail(std::string("pattern error: UnsupportedHandshakeType"));
  if (parts[2] != "25519")
    return fail(std::string("pattern error: UnsupportedDhType"));
  if (parts[3] != "ChaChaPoly")
    return fail(std::string("pattern error: UnsupportedCipherType"));
  if (parts[4] != "BLAKE2b")
    return fail(std::string("pattern error: UnsupportedHashType"));
  return Params{parts[1], parts[2], parts[3], parts[4]};
}

XkHandshake::XkHandshake(bool initiator, const KeyPair& own, std::optional<KeyPair> ephemeral)
    : initiator_(initiator),
      symmetric_(kProtocolName),
      own_(own),
      fixed_ephemeral_(std::move(ephemeral)) {
  // Picks libsodium's fast code paths; idempotent and thread-safe.
  if (sodium_init() < 0)
    std::abort();
  // Hashed before any pre-message key, so both sides start from the same handshake hash.
  symmetric_.mix_hash({});  // the empty prologue
}

XkHandshake XkHandshake::initiator(const KeyPair& own, const Key32& responder_static,
                                   std::optional<KeyPair> ephemeral) {
  XkHandshake state(true, own, std::move(ephemeral));
  // The pre-message "<- s": the initiator hashes the responder's key it already knows, mirroring
  // responder(), which hashes its own.
  state.remote_static_ = responder_static;
  state.symmetric_.mix_hash(responder_static);
  return state;
}

XkHandshake XkHandshake::responder(const KeyPair& own, std::optional<KeyPair> ephemeral) {
  XkHandshake state(false, own, std::move(ephemeral));
  state.symmetric_.mix_hash(own.public_key);
  return state;
}

NoiseResult<Unit> XkHandshake::check_turn(bool writing) const {
  if (finished())
    return fail(state_error("HandshakeAlreadyFinished"));
  // Even steps (0 and 2) are the initiator's messages and step 1 is the responder's. Example: a
  // responder writing at step 1 gives initiator_turn false, which equals initiator_, so the match
  // is true, the same as writing, and the write is allowed.
  bool initiator_turn = step_ % 2 == 0;
  if ((initiator_turn == initiator_) != writing)
    return fail(state_error(writing ? "NotTurnToWrite" : "NotTurnToRead"));
  return Unit{};
}

NoiseResult<Unit> XkHandshake::mix_dh(const KeyPair& own, const Key32& remote) {
  Key32 shared;
  // libsodium refuses a low-order point, whose shared secret would be all zeros.
  if (crypto_scalarmult_curve25519(shared.data(), own.secret_key.data(), remote.data()) != 0)
    return fail(std::string(kDhError));
  // The shared secret is mixed into the chaining key and keys the encryption that follows; the
  // local copy is then wiped.
  symmetric_.mix_key(shared);
  sodium_memzero(shared.data(), shared.size());
  return Unit{};
}

NoiseResult<Unit> XkHandshake::write_ephemeral(Bytes& out) {
  // A fresh pair is drawn unless a fixed one was given at construction.
  ephemeral_ = fixed_ephemeral_ ? *fixed_ephemeral_ : generate_keypair();
  out.insert(out.end(), ephemeral_->public_key.begin(), ephemeral_->public_key.end());
  symmetric_.mix_hash(ephemeral_->public_key);
  return Unit{};
}

NoiseResult<Unit> XkHandshake::write_static(Bytes& out) {
  // By message 3 the state is keyed, so the 32-byte static key goes out encrypted with a 16-byte
  // tag.
  auto sealed = symmetric_.encrypt_and_hash(own_.public_key);
  if (!sealed)
    return sealed.failure();
  out.insert(out.end(), sealed->begin(), sealed->end());
  return Unit{};
}

NoiseResult<Unit> XkHandshake::read_ephemeral(ByteView& in) {
  if (in.size() < kDhLen)
    return fail(std::string(kInputError));
  remote_ephemeral_ = take_key(in);
  symmetric_.mix_hash(*remote_ephemeral_);
  return Unit{};
}

NoiseResult<Unit> XkHandshake::read_static(ByteView& in) {
  // Without a key the static key would travel in clear. In XK it follows es and ee, so it takes 32
  // + 16 = 48 bytes.
  std::size_t length = kDhLen + (symmetric_.has_key() ? kTagLen : 0);
  if (in.size() < length)
    return fail(std::string(kInputError));
  // Only the key's bytes are decrypted; the rest of the message is left in `in` for the payload.
  auto opened = symmetric_.decrypt_and_hash(in.first(length));
  if (!opened)
    return opened.failure();
  in = in.subspan(length);
  ByteView key(*opened);
  remote_static_ = take_key(key);
  return Unit{};
}

NoiseResult<Bytes> XkHandshake::write_message(ByteView payload) {
  if (auto turn = check_turn(true); !turn)
    return turn.failure();
  Bytes out;
  NoiseResult<Unit> tokens = Unit{};
  if (step_ == 0) {  // -> e, es
    tokens = write_ephemeral(out);
    if (tokens)
      tokens = mix_dh(*ephemeral_, *remote_static_);
  } else if (step_ == 1) {  // <- e, ee
    tokens = write_ephemeral(out);
    if (tokens)
      tokens = mix_dh(*ephemeral_, *remote_ephemeral_);
  } else {  // -> s, se
    tokens = write_static(out);
    if (tokens)
      tokens = mix_dh(own_, *remote_ephemeral_);
  }
  if (!tokens)
    return tokens.failure();
  // The payload is sealed even when empty. Once keyed it gains a 16-byte tag, so message 1 with no
  // payload is 32 + 16 = 48 bytes.
  auto sealed = symmetric_.encrypt_and_hash(payload);
  if (!sealed)
    return sealed.failure();
  out.insert(out.end(), sealed->begin(), sealed->end());
  // Advanced only after every token and the payload have succeeded.
  ++step_;
  return out;
}

NoiseResult<Bytes> XkHandshake::read_message(ByteView message) {
  if (auto turn = check_turn(false); !turn)
    return turn.failure();
  NoiseResult<Unit> tokens = Unit{};
  if (step_ == 0) {  // -> e, es
    tokens = read_ephemeral(message);
    if (tokens)
      tokens = mix_dh(own_, *remote_ephemeral_);
  } else if (step_ == 1) {  // <- e, ee
    tokens = read_ephemeral(message);
    if (tokens)
      tokens = mix_dh(*ephemeral_, *remote_ephemeral_);
  } else {  // -> s, se
    tokens = read_static(message);
    if (tokens)
      tokens = mix_dh(*ephemeral_, *remote_static_);
  }
  if (!tokens)
    return tokens.failure();
  // Once keyed, every message ends in its payload's tag: a shorter rest is
  // a truncated message, not one that failed authentication.
  if (symmetric_.has_key() && message.size() < kTagLen)
    return fail(std::string(kInputError));
  auto payload = symmetric_.decrypt_and_hash(message);
  // A message that fails to decrypt leaves step_ where it was.
  if (payload)
    ++step_;
  return payload;
}

NoiseResult<Transport> XkHandshake::into_transport() const {
  if (!finished())
    return fail(state_error("HandshakeNotFinished"));
  // split gives the initiator-to-responder cipher first; each side maps the pair to send and
  // receive by its role.
  auto [initiator_send, responder_send] = symmetric_.split();
  if (initiator_)
    return Transport{initiator_send, responder_send};
  return Transport{responder_send, initiator_send};
}

}  // namespace uvo::noise
