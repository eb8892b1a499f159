/*
 * Builds RelayError values through named constructors and renders each kind as one line of text.
 * The Pairing constructor keeps the wrapped error alongside its display text, and the
 * EnvelopeTooLarge one keeps the two sizes that display() prints.
 */
#include "relay/relay_error.h"

#include "base/quoted_text.h"

namespace uvo {

RelayError RelayError::pairing(PairingError error) {
  RelayError relay_error(Kind::Pairing, error.display(), {});
  relay_error.pairing_ = std::move(error);
  return relay_error;
}

RelayError RelayError::envelope_too_large(std::uint64_t size, std::uint64_t max) {
  RelayError error(Kind::EnvelopeTooLarge, {}, {});
  error.size_ = size;
  error.max_ = max;
  return error;
}

std::string RelayError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "io: " + text_;
    case Kind::Pairing:
      return "pairing: " + text_;
    case Kind::Cbor:
      return "cbor: " + text_;
    case Kind::Relay:
      return "relay: " + shorten_quoted(text_) + ": " + shorten_quoted(msg_);
    case Kind::Protocol:
      return "protocol: unexpected response: " + text_;
    case Kind::EnvelopeTooLarge:
      return "envelope too large: " + std::to_string(size_) + " bytes (max " +
             std::to_string(max_) + ")";
    case Kind::Internal:
      return "internal: " + text_;
  }
  // Reached only when kind_ holds a value outside the seven enumerators, since every case above
  // returns.
  return "internal: unknown error";
}

}  // namespace uvo
