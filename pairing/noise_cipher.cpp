/*
 * Implements the Noise hash functions, cipher state and symmetric state over libsodium's BLAKE2b
 * and IETF ChaCha20-Poly1305. hash and hmac feed hkdf2. SymmetricState uses hkdf2 in mix_key to
 * advance the chaining key and rekey its CipherState, and in split to derive the two transport
 * states. encrypt_and_hash and decrypt_and_hash bind each handshake payload to the transcript hash
 * h_: they use it as associated data, then mix in the ciphertext. CipherState turns a counter into
 * each nonce and advances it only on success. Intermediate key material is zeroed after use.
 */
#include "pairing/noise_cipher.h"

#include <sodium.h>

#include <algorithm>
#include <limits>

namespace uvo::noise {
namespace {

// Ties the Noise lengths used throughout to libsodium's sizes, so a mismatch fails at compile
// time.
static_assert(crypto_generichash_BYTES_MAX == kHashLen);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == kTagLen);

// Four zero bytes, then the counter in little-endian order.
std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce_bytes(std::uint64_t n) {
  std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
  // The 12-byte nonce for n = 1 is 00 00 00 00 01 00 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i)
    nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return nonce;
}

Key32 truncated_key(const Hash& full) {
  Key32 key;
  // The cipher key is the first 32 bytes of a 64-byte hash output.
  std::copy_n(full.begin(), key.size(), key.begin());
  return key;
}

// Counter value 2^64-1 is reserved; reaching it ends the cipher state.
constexpr std::uint64_t kLastNonce = std::numeric_limits<std::uint64_t>::max();

}  // namespace

Hash hash(std::initializer_list<ByteView> parts) {
  crypto_generichash_state state;
  // No key and a 64-byte output make this plain BLAKE2b-512.
  crypto_generichash_init(&state, nullptr, 0, kHashLen);
  for (ByteView part : parts)
    crypto_generichash_update(&state, part.data(), part.size());
  Hash out;
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

Hash hmac(ByteView key, std::initializer_list<ByteView> parts) {
  std::array<std::uint8_t, kBlockLen> block{};
  // A key longer than the 128-byte block is hashed to 64 bytes first. A shorter key is
  // zero-padded, since block starts zeroed.
  if (key.size() > kBlockLen) {
    Hash hashed = hash({key});
    std::copy(hashed.begin(), hashed.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<std::uint8_t, kBlockLen> pad;
  for (std::size_t i = 0; i < kBlockLen; ++i)
    pad[i] = block[i] ^ 0x36;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kHashLen);
  crypto_generichash_update(&state, pad.data(), pad.size());
  for (ByteView part : parts)
    crypto_generichash_update(&state, part.data(), part.size());
  Hash inner;
  crypto_generichash_final(&state, inner.data(), inner.size());
  for (std::size_t i = 0; i < kBlockLen; ++i)
    pad[i] = block[i] ^ 0x5c;
  Hash out = hash({pad, inner});
  sodium_memzero(block.data(), block.size());
  sodium_memzero(pad.data(), pad.size());
  sodium_memzero(inner.data(), inner.size());
  return out;
}

std::pair<Hash, Hash> hkdf2(const Hash& chaining_key, ByteView input_key_material) {
  static constexpr std::uint8_t kOne[] = {0x01};
  static constexpr std::uint8_t kTwo[] = {0x02};
  // temp_key = HMAC(ck, ikm), out1 = HMAC(temp_key, 0x01), out2 = HMAC(temp_key, out1 || 0x02).
  Hash temp_key = hmac(chaining_key, {input_key_material});
  Hash out1 = hmac(temp_key, {kOne});
  Hash out2 = hmac(temp_key, {out1, kTwo});
  sodium_memzero(temp_key.data(), temp_key.size());
  return {out1, out2};
}

CipherState::~CipherState() {
  sodium_memzero(key_.data(), key_.size());
}

void CipherState::initialize_key(const Key32& key) {
  key_ = key;
  has_key_ = true;
  nonce_ = 0;
}

NoiseResult<Bytes> CipherState::encrypt_with_ad(ByteView ad, ByteView plaintext) {
  if (!has_key_)
    return Bytes(plaintext.begin(), plaintext.end());
  // The output is 16 bytes longer than the plaintext to hold the Poly1305 tag.
  Bytes out(plaintext.size() + kTagLen);
  auto written = encrypt_into(ad, plaintext, out);
  if (!written)
    return written.failure();
  return out;
}

NoiseResult<Bytes> CipherState::decrypt_with_ad(ByteView ad, ByteView ciphertext) {
  if (!has_key_)
    return Bytes(ciphertext.begin(), ciphertext.end());
  Bytes message(ciphertext.begin(), ciphertext.end());
  auto opened = decrypt_in_place(ad, message);
  if (!opened)
    return opened.failure();
  message.resize(*opened);
  return message;
}

NoiseResult<std::size_t> CipherState::encrypt_into(ByteView ad, ByteView plaintext,
                                                   std::span<std::uint8_t> out) {
  if (!has_key_)
    return fail(std::string("state error: MissingKeyMaterial"));
  // Once the counter reaches 2^64-1 every further call fails, so no nonce is used twice.
  if (nonce_ == kLastNonce)
    return fail(std::string("state error: Exhausted"));
  if (out.size() < plaintext.size() + kTagLen)
    return fail(std::string(kInputError));
  auto nonce = nonce_bytes(nonce_);
  unsigned long long out_len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &out_len, plaintext.data(),
                                            plaintext.size(), ad.data(), ad.size(), nullptr,
                                            nonce.data(), key_.data());
  // The counter advances only after a successful encryption.
  ++nonce_;
  return static_cast<std::size_t>(out_len);
}

NoiseResult<std::size_t> CipherState::decrypt_in_place(ByteView ad,
                                                       std::span<std::uint8_t> message) {
  if (!has_key_)
    return fail(std::string("state error: MissingKeyMaterial"));
  if (nonce_ == kLastNonce)
    return fail(std::string("state error: Exhausted"));
  // Anything shorter than a tag cannot authenticate, so it fails before libsodium is called.
  if (message.size() < kTagLen)
    return fail(std::string(kDecryptError));
  auto nonce = nonce_bytes(nonce_);
  unsigned long long out_len = 0;
  // libsodium opens in place when output and input start at the same byte.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(message.data(), &out_len, nullptr, message.data(),
                                                message.size(), ad.data(), ad.size(), nonce.data(),
                                                key_.data()) != 0)
    return fail(std::string(kDecryptError));
  // Reached only when the tag verified, so a rejected message leaves the counter where it was.
  ++nonce_;
  return static_cast<std::size_t>(out_len);
}

SymmetricState::SymmetricState(std::string_view protocol_name) {
  // A name of up to 64 bytes is copied and zero-padded, since h_ starts zeroed; a longer name is
  // hashed.
  if (protocol_name.size() <= kHashLen) {
    std::copy(protocol_name.begin(), protocol_name.end(), h_.begin());
  } else {
    h_ = hash({ByteView(reinterpret_cast<const std::uint8_t*>(protocol_name.data()),
                        protocol_name.size())});
  }
  // The chaining key starts equal to the initial hash.
  ck_ = h_;
}

SymmetricState::~SymmetricState() {
  sodium_memzero(ck_.data(), ck_.size());
}

void SymmetricState::mix_key(ByteView input_key_material) {
  auto [ck, temp_k] = hkdf2(ck_, input_key_material);
  ck_ = ck;
  // The new cipher key is the first 32 bytes of the second HKDF output, and the counter restarts
  // at 0.
  cipher_.initialize_key(truncated_key(temp_k));
  sodium_memzero(ck.data(), ck.size());
  sodium_memzero(temp_k.data(), temp_k.size());
}

void SymmetricState::mix_hash(ByteView data) {
  h_ = hash({h_, data});
}

NoiseResult<Bytes> SymmetricState::encrypt_and_hash(ByteView plaintext) {
  auto ciphertext = cipher_.encrypt_with_ad(h_, plaintext);
  // The transcript takes the ciphertext, and only when encryption succeeded.
  if (ciphertext)
    mix_hash(*ciphertext);
  return ciphertext;
}

NoiseResult<Bytes> SymmetricState::decrypt_and_hash(ByteView ciphertext) {
  auto plaintext = cipher_.decrypt_with_ad(h_, ciphertext);
  // The ciphertext, not the plaintext, is mixed, so both sides hash the same bytes.
  if (plaintext)
    mix_hash(ciphertext);
  return plaintext;
}

std::pair<CipherState, CipherState> SymmetricState::split() const {
  // Split derives both transport keys from the final chaining key with empty input.
  auto [k1, k2] = hkdf2(ck_, {});
  std::pair<CipherState, CipherState> states;
  states.first.initialize_key(truncated_key(k1));
  states.second.initialize_key(truncated_key(k2));
  sodium_memzero(k1.data(), k1.size());
  sodium_memzero(k2.data(), k2.size());
  return states;
}

}  // namespace uvo::noise
