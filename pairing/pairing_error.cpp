/*
 * Builds and formats PairingError values. too_large stores two numbers instead of text, and
 * display puts a label for each kind in front of the stored text.
 */
#include "pairing/pairing_error.h"

namespace uvo {

// Kept as integers and turned into text only by display.
PairingError PairingError::too_large(std::uint64_t size, std::uint64_t max) {
  PairingError error(Kind::TooLarge, {});
  error.size_ = size;
  error.max_ = max;
  return error;
}

std::string PairingError::display() const {
  switch (kind_) {
    case Kind::MalformedInvite:
      return "malformed invite: " + text_;
    case Kind::InviteExpired:
      return "invite expired at " + text_;
    case Kind::Handshake:
      return "Noise handshake failed: " + text_;
    case Kind::Decrypt:
      return "transport message decrypt failed: " + text_;
    // Example: too_large(70000, 65519) displays "transport message too large: 70000 bytes (max
    // 65519)".
    case Kind::TooLarge:
      return "transport message too large: " + std::to_string(size_) + " bytes (max " +
             std::to_string(max_) + ")";
    case Kind::Io:
      return "io: " + text_;
    case Kind::Cbor:
      return "cbor: " + text_;
    case Kind::Internal:
      return "internal bug: " + text_;
    case Kind::Keychain:
    // These two kinds display their text with no prefix.
    case Kind::WrongPhrase:
      return text_;
  }
  // Reached only for a kind value outside the enumerators, since every case returns.
  return "internal bug: unknown error";
}

}  // namespace uvo
