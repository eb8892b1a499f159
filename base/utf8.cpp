#include "utf8.h"

#include <cstddef>
#include <cstdint>

namespace uvo {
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

// What starts at one position: a well-formed sequence, or the maximal
// ill-formed part that one replacement character stands for.
struct Sequence {
  std::size_t length;
  bool well_formed;
  bool cut_short;  // ill-formed only because the text ends inside it
};

Sequence sequence_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  Lead lead = lead_of(byte(pos));
  if (lead.length == 0)
    return {1, false, false};
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (pos + k >= text.size())
      return {k, false, true};
    std::uint8_t lo = k == 1 ? lead.second_lo : 0x80;
    std::uint8_t hi = k == 1 ? lead.second_hi : 0xBF;
    if (byte(pos + k) < lo || byte(pos + k) > hi)
      return {k, false, false};
  }
  return {lead.length, true, false};
}

}  // namespace

bool is_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    Sequence sequence = sequence_at(text, pos);
    if (!sequence.well_formed)
      return false;
    pos += sequence.length;
  }
  return true;
}

Result<void> check_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    Sequence sequence = sequence_at(text, pos);
    if (sequence.cut_short)
      return fail("incomplete utf-8 byte sequence from index " + std::to_string(pos));
    if (!sequence.well_formed)
      return fail("invalid utf-8 sequence of " + std::to_string(sequence.length) +
                  " bytes from index " + std::to_string(pos));
    pos += sequence.length;
  }
  return {};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    Sequence sequence = sequence_at(bytes, pos);
    if (sequence.well_formed)
      out.append(bytes.substr(pos, sequence.length));
    else
      out += "\xEF\xBF\xBD";
    pos += sequence.length;
  }
  return out;
}

}  // namespace uvo
