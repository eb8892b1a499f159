// Bytes for tests: hex tables read back into bytes, and keys and buffers
// filled with one value. Hex out of bytes is the library's own to_hex.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace uvo::test {

// White space is allowed between bytes, for readable tables; anything else
// that is not a hex digit throws, so a typo in a table fails its test.
inline std::vector<std::uint8_t> unhex(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size() / 2 + 1);  // never empty: the codec wants a buffer
  std::size_t length = 0;
  if (sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\n", &length,
                     nullptr) != 0)
    throw std::invalid_argument("not hex: " + std::string(text));
  bytes.resize(length);
  return bytes;
}

// A 32-byte key with every byte `byte`.
inline std::array<std::uint8_t, 32> filled_key(std::uint8_t byte) {
  std::array<std::uint8_t, 32> key;
  key.fill(byte);
  return key;
}

inline std::vector<std::uint8_t> filled_bytes(std::size_t count, std::uint8_t byte = 0x5a) {
  return std::vector<std::uint8_t>(count, byte);
}

}  // namespace uvo::test
