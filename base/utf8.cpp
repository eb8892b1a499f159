/*
 * Walks a text one sequence at a time with utf8_sequence_at, stepping by the length it returns,
 * which is at least 1, so each loop ends. The three functions differ only in what they do with an
 * ill-formed part: stop, report where it is, or replace it.
 */
#include "base/utf8.h"

namespace uvo {

bool is_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Sequence sequence = utf8_sequence_at(text, pos);
    if (!sequence.well_formed)
      return false;
    pos += sequence.length;
  }
  return true;
}

Result<void> check_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Sequence sequence = utf8_sequence_at(text, pos);
    // This is checked before well_formed, because a cut-short part is also ill-formed. E2 82 at
    // the end gives "incomplete" from E2's index, while E2 28 gives "invalid utf-8 sequence of 1
    // bytes".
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
    Utf8Sequence sequence = utf8_sequence_at(bytes, pos);
    if (sequence.well_formed)
      out.append(bytes.substr(pos, sequence.length));
    else
      out += "\xEF\xBF\xBD";
    // A replaced part is skipped whole, so it yields exactly one U+FFFD.
    pos += sequence.length;
  }
  return out;
}

}  // namespace uvo
