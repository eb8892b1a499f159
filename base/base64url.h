// Base64url without padding (RFC 4648 section 5), the text form of every byte
// string in stored and exchanged documents. The decoder's error texts reach
// users inside the callers' own messages, so they are fixed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace uvo {

std::string b64url_encode(std::span<const std::uint8_t> bytes);
inline std::string b64url_encode(std::string_view text) {
  return b64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Fails with "Invalid padding", "Invalid symbol {}, offset {}.",
// "Invalid input length: {}" or "Invalid last symbol {}, offset {}.".
Result<Bytes> b64url_decode(std::string_view text);
// The same for a field that holds a secret: its texts name the fault and its
// offset but never a symbol of the text ("Invalid symbol, offset {}.").
Result<Bytes> b64url_decode_secret(std::string_view text);

}  // namespace uvo
