// UTF-8 checks for every text that comes from outside: CBOR text strings,
// record tags, file names and file contents. Well-formed means what Unicode
// allows: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace uvo {

bool is_utf8(std::string_view text);

// Fails with the decoder's usual texts:
// "invalid utf-8 sequence of {n} bytes from index {i}" and
// "incomplete utf-8 byte sequence from index {i}".
Result<void> check_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, one replacement
// for each maximal ill-formed part.
std::string utf8_lossy(std::string_view bytes);

// What starts at one position: a well-formed sequence, or the maximal
// ill-formed part that one replacement character stands for.
struct Utf8Sequence {
  std::size_t length;
  bool well_formed;
  bool cut_short;  // ill-formed only because the text ends inside it
  // Of an ill-formed part, the index of the byte that breaks it (the text's
  // size when cut short).
  std::size_t breaks_at;
};

// The sequence at `pos`, which must be before the end. Inline: the JSON
// writer calls it for every non-ASCII character of a large document.
inline Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(pos);
  std::size_t length = 0;
  // Allowed range of the second byte; the rest are 80..BF.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (lead < 0x80) {
    length = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lo = lead == 0xE0 ? 0xA0 : 0x80;
    hi = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lo = lead == 0xF0 ? 0x90 : 0x80;
    hi = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {1, false, false, pos};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k >= text.size())
      return {k, false, true, text.size()};
    std::uint8_t next = byte(pos + k);
    if (next < (k == 1 ? lo : 0x80) || next > (k == 1 ? hi : 0xBF))
      return {k, false, false, pos + k};
  }
  return {length, true, false, 0};
}

// The code point of the well-formed sequence at `at`, advancing `at` past
// it; nothing, with `at` unchanged, at the end or before an ill-formed one.
inline std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  if (at >= text.size())
    return std::nullopt;
  Utf8Sequence sequence = utf8_sequence_at(text, at);
  if (!sequence.well_formed)
    return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  // The lead byte's payload bits: 7, 5, 4 or 3 of them.
  char32_t c = sequence.length == 1 ? byte(0) : byte(0) & (0x7F >> sequence.length);
  for (std::size_t i = 1; i < sequence.length; ++i)
    c = (c << 6) | (byte(i) & 0x3F);
  at += sequence.length;
  return c;
}

}  // namespace uvo
