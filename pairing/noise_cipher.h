// The symmetric half of our Noise protocol (BLAKE2b, ChaCha20-Poly1305): the
// hash with HMAC and HKDF exactly as the Noise framework defines them, the
// cipher state with its 64-bit message counter, and the symmetric state that
// chains every handshake token into one key and one transcript hash.
// Failures are the texts users see inside PairingError ("decrypt error",
// "state error: Exhausted"). Keys are wiped when their holder goes away.
// No state is shared; one owner at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "pairing/x25519.h"

namespace uvo::noise {

using ByteView = std::span<const std::uint8_t>;
template <class T>
using NoiseResult = Result<T, std::string>;

inline constexpr std::size_t kHashLen = 64;
inline constexpr std::size_t kBlockLen = 128;
inline constexpr std::size_t kTagLen = 16;
inline constexpr std::size_t kDhLen = 32;

inline constexpr std::string_view kDecryptError = "decrypt error";
inline constexpr std::string_view kInputError = "input error";
inline constexpr std::string_view kDhError = "diffie-hellman error";

using Hash = std::array<std::uint8_t, kHashLen>;

// BLAKE2b-512 of the concatenation of the parts.
Hash hash(std::initializer_list<ByteView> parts);
// HMAC (RFC 2104) over BLAKE2b-512 with its 128-byte block.
Hash hmac(ByteView key, std::initializer_list<ByteView> parts);
// HKDF with two outputs, as Noise uses it for MixKey and Split.
std::pair<Hash, Hash> hkdf2(const Hash& chaining_key, ByteView input_key_material);

class CipherState {
 public:
  CipherState() = default;
  CipherState(const CipherState&) = default;
  CipherState& operator=(const CipherState&) = default;
  ~CipherState();

  void initialize_key(const Key32& key);
  bool has_key() const { return has_key_; }
  std::uint64_t nonce() const { return nonce_; }

  // Without a key both return their input unchanged, as Noise prescribes.
  NoiseResult<Bytes> encrypt_with_ad(ByteView ad, ByteView plaintext);
  // A failed decryption leaves the counter where it was.
  NoiseResult<Bytes> decrypt_with_ad(ByteView ad, ByteView ciphertext);

  // The same for a keyed state without allocating, as transport messages
  // use them: `out` holds at least plaintext + 16 bytes and may start at the
  // plaintext itself; the message is opened where it lies. Both return the
  // bytes written.
  NoiseResult<std::size_t> encrypt_into(ByteView ad, ByteView plaintext,
                                        std::span<std::uint8_t> out);
  NoiseResult<std::size_t> decrypt_in_place(ByteView ad, std::span<std::uint8_t> message);

 private:
  Key32 key_{};
  bool has_key_ = false;
  std::uint64_t nonce_ = 0;
};

class SymmetricState {
 public:
  explicit SymmetricState(std::string_view protocol_name);
  SymmetricState(const SymmetricState&) = default;
  SymmetricState& operator=(const SymmetricState&) = default;
  ~SymmetricState();

  void mix_key(ByteView input_key_material);
  void mix_hash(ByteView data);
  NoiseResult<Bytes> encrypt_and_hash(ByteView plaintext);
  NoiseResult<Bytes> decrypt_and_hash(ByteView ciphertext);
  bool has_key() const { return cipher_.has_key(); }
  const Hash& handshake_hash() const { return h_; }
  // The initiator's sending state first, then the responder's.
  std::pair<CipherState, CipherState> split() const;

 private:
  Hash ck_{};
  Hash h_{};
  CipherState cipher_;
};

}  // namespace uvo::noise
