#include "base/json_text.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/quoted_text.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace uvo::json {
namespace {

// 0: copied as it is; 1: escaped; 2: starts a multi-byte sequence or is
// not allowed in UTF-8 at all, for utf8_sequence_at to tell.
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

#if defined(__SSE2__)
// One bit for each of the 16 bytes from `from` on that needs a look of its own.
unsigned special_mask(const char* from) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  // Signed, so bytes above 0x7F count as below the blank too.
  const __m128i special = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                       _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// Inline here, where the writer runs it for every string of a large document.
inline std::size_t skip_plain_from(std::string_view text, std::size_t at) {
#if defined(__SSE2__)
  while (at + 16 <= text.size()) {
    if (unsigned mask = special_mask(text.data() + at))
      return at + static_cast<std::size_t>(__builtin_ctz(mask));
    at += 16;
  }
  // The last few bytes of a longer text: the last 16 bytes again, without
  // those already looked at.
  if (at < text.size() && text.size() >= 16) {
    const std::size_t last = text.size() - 16;
    const unsigned mask = special_mask(text.data() + last) >> (at - last);
    return mask != 0 ? at + static_cast<std::size_t>(__builtin_ctz(mask)) : text.size();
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

}  // namespace

std::size_t skip_plain(std::string_view text, std::size_t at) {
  return skip_plain_from(text, at);
}

Result<void> append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while ((i = skip_plain_from(text, i)) < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::uint8_t kind = kClasses[c];
    if (kind == 2) {
      Utf8Sequence sequence = utf8_sequence_at(text, i);
      if (sequence.cut_short) {
        return fail("incomplete UTF-8 string; last byte: " +
                    hex_byte(static_cast<unsigned char>(text.back())));
      }
      if (!sequence.well_formed) {
        std::size_t bad = sequence.breaks_at;
        return fail("invalid UTF-8 byte at index " + std::to_string(bad) + ": " +
                    hex_byte(static_cast<unsigned char>(text[bad])));
      }
      i += sequence.length;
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

void append_quoted_lossy(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  if (append_quoted(out, text))
    return;
  out.resize(start);
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

std::string with_token_shortened(std::string message, const std::string& token) {
  const std::string shown = shorten_quoted(token);
  if (shown == token)
    return message;
  // The library's own words come first, so the first of each lead is its.
  for (std::string_view lead : {"last read: '", "number overflow parsing '"}) {
    std::size_t at = message.find(lead);
    if (at == std::string::npos)
      continue;
    at += lead.size();
    if (message.compare(at, token.size(), token) == 0 &&
        message.compare(at + token.size(), 1, "'") == 0)
      message.replace(at, token.size(), shown);
  }
  return message;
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
  std::string out;
  out.reserve(text.size() + 2);
  json::append_quoted_lossy(out, text);
  return out;
}

}  // namespace uvo
