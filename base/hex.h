// Hexadecimal text of bytes, on libsodium's constant-time codec: keys and
// ids go through it, so no branch or table lookup depends on their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace uvo {

// Two lower-case digits a byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

// Fills `out` from exactly 2 * out.size() hex digits, in either case and with
// nothing between them. Fails with the index of the first byte that is not
// two digits: where a digit is wrong, the text runs short, or the text goes on.
Result<void, std::size_t> hex_to_bytes(std::string_view hex, std::span<std::uint8_t> out);

}  // namespace uvo
