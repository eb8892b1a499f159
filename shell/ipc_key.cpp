/*
 * Encodes random bytes as Z85: each big-endian group of four bytes becomes five base-85 digits,
 * most significant first. The 16 bytes of make_ipc_key therefore give four groups and 20
 * characters.
 */
#include "shell/ipc_key.h"

#include <array>
#include <cstdint>

#include "shell/os_random.h"

namespace uvo {

namespace {
constexpr char kZ85Digits[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const unsigned char> bytes) {
  std::string out;
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    uint32_t value = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                     (uint32_t{bytes[at + 2]} << 8) | uint32_t{bytes[at + 3]};
    char group[5];
    for (int digit = 4; digit >= 0; --digit) {
      // Five digits suffice because 85 to the fifth power exceeds 2 to the 32nd.
      group[digit] = kZ85Digits[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::string> make_ipc_key() {
  std::array<unsigned char, 16> raw{};
  if (auto filled = os_random(raw); !filled)
    return filled.failure();
  return z85_encode(raw);
}

}  // namespace uvo
