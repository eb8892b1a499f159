/*
 * Classifies control characters for the label checks and trims Unicode white space from pasted
 * invite text by matching byte sequences at either end.
 */
#include "pairing/invite_text.h"

#include <array>

namespace uvo {
namespace {

// The white space characters in UTF-8; none is a prefix of another.
constexpr std::array<std::string_view, 25> kSpaces = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Returns the byte length of the white space character that the text starts with, or 0 if none.
// Because no entry is a prefix of another, the first match is the only one.
std::size_t leading_space(std::string_view text) {
  for (auto space : kSpaces) {
    if (text.starts_with(space)) {
      return space.size();
    }
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (auto space : kSpaces) {
    if (text.ends_with(space)) {
      return space.size();
    }
  }
  return 0;
}

}  // namespace

bool is_control_char(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Each pass strips one character, so mixed runs of spaces and line breaks are removed; white space
// inside the text stays.
std::string_view trim_unicode_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) {
    text.remove_prefix(n);
  }
  while (std::size_t n = trailing_space(text)) {
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace uvo
