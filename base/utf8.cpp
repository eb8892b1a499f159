#include "utf8.h"

#include <cstdint>

namespace uvo::cbor {
namespace {

// Allowed range of the second byte for a given lead byte; the rest are 80..BF.
struct Lead {
  std::size_t length;
  std::uint8_t second_lo;
  std::uint8_t second_hi;
};

Lead lead_of(std::uint8_t b) {
  if (b < 0x80)
    return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF)
    return {2, 0x80, 0xBF};
  if (b == 0xE0)
    return {3, 0xA0, 0xBF};
  if (b == 0xED)
    return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF)
    return {3, 0x80, 0xBF};
  if (b == 0xF0)
    return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3)
    return {4, 0x80, 0xBF};
  if (b == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::size_t utf8_sequence(std::string_view text, std::size_t pos, std::size_t* bad_len) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  Lead lead = lead_of(byte(pos));
  if (lead.length == 0) {
    *bad_len = 1;
    return 0;
  }
  for (std::size_t k = 1; k < lead.length; ++k) {
    std::uint8_t lo = k == 1 ? lead.second_lo : 0x80;
    std::uint8_t hi = k == 1 ? lead.second_hi : 0xBF;
    if (pos + k >= text.size() || byte(pos + k) < lo || byte(pos + k) > hi) {
      *bad_len = k;
      return 0;
    }
  }
  return lead.length;
}

bool is_utf8(std::string_view text) {
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = utf8_sequence(text, pos, &bad);
    if (n == 0)
      return false;
    pos += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t n = utf8_sequence(bytes, pos, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

}  // namespace uvo::cbor
