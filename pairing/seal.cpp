/*
 * Implements the phrase-keyed sealing on libsodium. The key is a BLAKE2b hash of the label
 * followed by the phrase, and XChaCha20-Poly1305 seals or opens with it. DerivedKey keeps its
 * bytes zeroed whenever it holds no live key. A move copies the key and then wipes the source,
 * destruction wipes, and each encrypt or decrypt wipes the key however the call ends.
 */
#include "pairing/seal.h"

#include <sodium.h>

#include <cstdlib>

namespace uvo {
namespace {

void ensure_sodium() {
  // Idempotent and thread-safe; the random source needs it once.
  if (sodium_init() < 0)
    std::abort();
}

const unsigned char* as_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// Setting the flag is what later AEAD calls check through wiped().
void wipe(DerivedKey& key) {
  sodium_memzero(key.bytes_.data(), key.bytes_.size());
  key.wiped_ = true;
}

// The source is wiped, so only one object ever holds the live bytes.
DerivedKey::DerivedKey(DerivedKey&& other) noexcept : bytes_(other.bytes_), wiped_(other.wiped_) {
  wipe(other);
}

DerivedKey& DerivedKey::operator=(DerivedKey&& other) noexcept {
  // Without this check, assigning a key to itself would wipe the bytes it had just copied.
  if (this != &other) {
    bytes_ = other.bytes_;
    wiped_ = other.wiped_;
    wipe(other);
  }
  return *this;
}

DerivedKey::~DerivedKey() {
  wipe(*this);
}

DerivedKey derive_key(std::string_view label, std::string_view phrase) {
  ensure_sodium();
  // A new key starts out wiped. The flag is cleared only after the hash has filled the bytes.
  DerivedKey key;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, key.bytes_.size());
  // Label and phrase are hashed back to back with no separator. Because every label is 27 bytes,
  // the split between them is fixed.
  crypto_generichash_update(&state, as_bytes(label), label.size());
  crypto_generichash_update(&state, as_bytes(phrase), phrase.size());
  crypto_generichash_final(&state, key.bytes_.data(), key.bytes_.size());
  // The hash state holds data derived from the phrase, so it is zeroed before returning.
  sodium_memzero(&state, sizeof state);
  key.wiped_ = false;
  return key;
}

DerivedKey backup_key(std::string_view passphrase) {
  return derive_key(kBackupLabel, passphrase);
}

DerivedKey seal_key(std::string_view phrase) {
  return derive_key(kSealLabel, phrase);
}

Nonce24 random_nonce() {
  ensure_sodium();
  Nonce24 nonce;
  randombytes_buf(nonce.data(), nonce.size());
  return nonce;
}

Result<Bytes> aead_encrypt(DerivedKey& key, const Nonce24& nonce,
                           std::span<const std::uint8_t> plaintext,
                           std::string_view associated_data) {
  // A used key is refused before any other check. It is already zero, so there is nothing to wipe.
  if (key.wiped())
    return fail(std::string("key already used"));
  // Plaintext over the cipher's limit is refused, and the key is spent all the same.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    wipe(key);
    return fail(std::string("message too long"));
  }
  // Room for a ciphertext as long as the plaintext plus the 16-byte tag. sealed_length reports how
  // much was written.
  Bytes sealed(plaintext.size() + kTagLength);
  unsigned long long sealed_length = 0;
  int result = crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data(), &sealed_length, plaintext.data(), plaintext.size(), as_bytes(associated_data),
      associated_data.size(), nullptr, nonce.data(), key.bytes().data());
  // The key is wiped before the result is looked at, so it is spent even when encryption fails.
  wipe(key);
  if (result != 0)
    return fail(std::string("encryption failed"));
  sealed.resize(sealed_length);
  return sealed;
}

std::optional<Bytes> aead_decrypt(DerivedKey& key, const Nonce24& nonce,
                                  std::span<const std::uint8_t> ciphertext,
                                  std::string_view associated_data) {
  if (key.wiped())
    return std::nullopt;
  // A text shorter than a tag cannot be a sealed one. The key is spent anyway, so a caller cannot
  // retry with it.
  if (ciphertext.size() < kTagLength) {
    wipe(key);
    return std::nullopt;
  }
  // For example, 48 bytes in leave room for 32 bytes of plaintext.
  Bytes plaintext(ciphertext.size() - kTagLength);
  unsigned long long plaintext_length = 0;
  int result = crypto_aead_xchacha20poly1305_ietf_decrypt(
      plaintext.data(), &plaintext_length, nullptr, ciphertext.data(), ciphertext.size(),
      as_bytes(associated_data), associated_data.size(), nonce.data(), key.bytes().data());
  wipe(key);
  // A failed tag check returns nothing, so no part of the buffer reaches the caller.
  if (result != 0)
    return std::nullopt;
  plaintext.resize(plaintext_length);
  return plaintext;
}

}  // namespace uvo
