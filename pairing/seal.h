// Phrase-locked documents (identity backups and sealed vaults): a 32-byte
// key from one unkeyed BLAKE2b-256 pass over a fixed label and the phrase,
// and XChaCha20-Poly1305 with a fresh random nonce and the document's schema
// text as associated data. There is no salt and no work factor, so documents
// of other copies of the system open with the same labels; changing a label
// makes every document sealed before unreadable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace uvo {

// The labels of the two key derivations, 27 ASCII bytes each.
inline constexpr std::string_view kBackupLabel = "UVO-BACKUP-KDF-IDENTITY-V01";
inline constexpr std::string_view kSealLabel = "UVO-SEAL-KEY-DERIVATION-V01";
static_assert(kBackupLabel.size() == 27 && kSealLabel.size() == 27);
static_assert(kBackupLabel != kSealLabel);

inline constexpr std::string_view kBackupAssociatedData = "UVO-IDENTITY-BACKUP-V1";
inline constexpr std::string_view kSealAssociatedData = "UVO-SEAL-V1";

inline constexpr std::size_t kNonceLength = 24;
inline constexpr std::size_t kTagLength = 16;
using Nonce24 = std::array<std::uint8_t, kNonceLength>;

// A key derived from a phrase, good for exactly one encryption or
// decryption: that call overwrites it with zeros, whatever its outcome.
// Move-only; also wiped when it goes away unused.
class DerivedKey {
 public:
  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;
  DerivedKey(DerivedKey&& other) noexcept;
  DerivedKey& operator=(DerivedKey&& other) noexcept;
  ~DerivedKey();

  std::span<const std::uint8_t, 32> bytes() const { return bytes_; }
  // True once used (or moved from): the bytes are all zero.
  bool wiped() const { return wiped_; }

 private:
  friend DerivedKey derive_key(std::string_view label, std::string_view phrase);
  friend void wipe(DerivedKey& key);
  DerivedKey() = default;

  std::array<std::uint8_t, 32> bytes_{};
  bool wiped_ = true;
};

// The phrase's UTF-8 bytes exactly as given: no trimming, no normalising.
DerivedKey backup_key(std::string_view passphrase);
DerivedKey seal_key(std::string_view phrase);

// 24 bytes from the operating system's random source.
Nonce24 random_nonce();

// Ciphertext with the 16-byte tag appended, or the cipher's error text.
Result<Bytes> aead_encrypt(DerivedKey& key, const Nonce24& nonce,
                           std::span<const std::uint8_t> plaintext,
                           std::string_view associated_data);
// The plaintext, or nothing: a wrong key and a damaged text look the same.
std::optional<Bytes> aead_decrypt(DerivedKey& key, const Nonce24& nonce,
                                  std::span<const std::uint8_t> ciphertext,
                                  std::string_view associated_data);

}  // namespace uvo
