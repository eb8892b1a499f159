#include "json_text.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace uvo::json {
namespace {

// 0: copied as it is; 1: escaped; 2: starts a multi-byte sequence or is
// not allowed in UTF-8 at all.
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 0x20; ++c)
    classes[c] = 1;
  classes['"'] = 1;
  classes['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c)
    classes[c] = 2;
  return classes;
}
constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    }
  }
}

// The index of the first byte from `at` on that needs a look of its own (a
// control character, quotation mark, backslash or byte above 0x7F), or the
// text's size. Most of a chat envelope is plain, so this runs wide.
std::size_t skip_plain(std::string_view text, std::size_t at) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (at + 16 <= text.size()) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // Signed, so bytes above 0x7F count as below the blank too.
    __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(bytes, space),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    int mask = _mm_movemask_epi8(special);
    if (mask != 0)
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    at += 16;
  }
#endif
  while (at < text.size() && kClasses[static_cast<unsigned char>(text[at])] == 0)
    ++at;
  return at;
}

std::string hex_byte(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0 with `bad`
// set to the index of the first byte that breaks it.
std::size_t sequence_length(std::string_view text, std::size_t at, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0xC2 || lead > 0xF4) {
    bad = at;
    return 0;
  }
  if (lead == 0xE0)
    low = 0xA0;
  else if (lead == 0xED)
    high = 0x9F;
  else if (lead == 0xF0)
    low = 0x90;
  else if (lead == 0xF4)
    high = 0x8F;
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) {
      bad = text.size();
      return 0;
    }
    unsigned char next = byte(at + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      bad = at + i;
      return 0;
    }
  }
  return length;
}

}  // namespace

Result<void> append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while ((i = skip_plain(text, i)) < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::uint8_t kind = kClasses[c];
    if (kind == 2) {
      std::size_t bad = 0;
      std::size_t length = sequence_length(text, i, bad);
      if (length == 0) {
        if (bad == text.size()) {
          return fail("incomplete UTF-8 string; last byte: " +
                      hex_byte(static_cast<unsigned char>(text.back())));
        }
        return fail("invalid UTF-8 byte at index " + std::to_string(bad) + ": " +
                    hex_byte(static_cast<unsigned char>(text[bad])));
      }
      i += length;
      continue;
    }
    out.append(text.data() + run, i - run);
    append_escape(out, c);
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
  return {};
}

std::string library_message(const char* what) {
  std::string_view text = what;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find("] ");
    if (close != std::string_view::npos)
      text.remove_prefix(close + 2);
  }
  return std::string(text);
}

}  // namespace uvo::json

namespace uvo {

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
  return json_text(nlohmann::json(text));
}

}  // namespace uvo
