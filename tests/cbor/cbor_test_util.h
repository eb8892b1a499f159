// Hex helpers for the CBOR and LAN message tests.
#pragma once

#include <string>
#include <string_view>

#include "base64url.h"

namespace uvo::test {

inline std::string hex(const Bytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

inline std::string hex(std::string_view text) {
  return hex(Bytes(text.begin(), text.end()));
}

// Spaces are allowed between bytes, for readable tables.
inline Bytes unhex(std::string_view text) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  Bytes out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ')
      continue;
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    ++i;
  }
  return out;
}

}  // namespace uvo::test
