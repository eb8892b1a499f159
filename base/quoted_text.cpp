#include "base/quoted_text.h"

#include "base/utf8.h"

namespace uvo {

std::string shorten_quoted(std::string_view text) {
  // Any text of at most this many bytes has at most that many characters.
  if (text.size() <= kMaxQuotedChars)
    return std::string(text);
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < text.size(); ++chars) {
    if (chars == kMaxQuotedChars)
      return std::string(text.substr(0, pos)) + "\xE2\x80\xA6";
    pos += utf8_sequence_at(text, pos).length;
  }
  return std::string(text);
}

}  // namespace uvo
