// Hex helpers for the CBOR and LAN message tests.
#pragma once

#include <string>
#include <string_view>

#include "base64url.h"
#include "cbor.h"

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

// Short builders for tables of CBOR items.
namespace items {
inline cbor::Value T(std::string_view s) {
  return cbor::Value::text(s);
}
inline cbor::Value B(std::string_view s) {
  return cbor::Value::bytes_of(s);
}
inline cbor::Value U(std::uint64_t n) {
  return cbor::Value::uint(n);
}
inline cbor::Value I(std::int64_t n) {
  return cbor::Value::integer(n);
}
inline cbor::Value A(std::vector<cbor::Value> items) {
  return cbor::Value::array(std::move(items));
}
inline cbor::Value M(std::vector<cbor::MapEntry> entries) {
  return cbor::Value::map(std::move(entries));
}
inline cbor::Value Null() {
  return cbor::Value::null();
}
}  // namespace items

}  // namespace uvo::test
