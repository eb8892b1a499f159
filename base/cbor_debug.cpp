#include "base/cbor_debug.h"

#include "base/hex.h"

namespace uvo::cbor {

std::string debug_quoted(std::string_view text) {
  // The fewest digits: "\u{7}", "\u{1f}".
  auto unicode_escape = [](unsigned char code) {
    std::string digits = to_hex(std::span(&code, 1));
    return "\\u{" + digits.substr(code < 16 ? 1 : 0) + "}";
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += unicode_escape(c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
          out += unicode_escape(next);  // C1 control character
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void DebugText::append(std::string_view part) {
  std::size_t room = limit_ - text_.size();
  if (part.size() > room) {
    part = part.substr(0, room);
    cut_ = true;
  }
  text_ += part;
}

void DebugText::quoted(std::string_view text) {
  // Each byte takes at least one byte of the quoted form, and its escape
  // depends on the next byte at most, so this much of the text gives the
  // quoted form as far as it can be kept.
  std::size_t room = limit_ - text_.size();
  if (room < text.size())
    text = text.substr(0, room + 1);
  append(debug_quoted(text));
}

void DebugText::bytes(std::span<const std::uint8_t> bytes) {
  append("[");
  for (std::size_t i = 0; i < bytes.size() && !full(); ++i) {
    if (i)
      append(", ");
    decimal(bytes[i]);
  }
  append("]");
}

void DebugText::nullable_text(const std::string* text) {
  if (text == nullptr) {
    append("None");
    return;
  }
  append("Some(");
  quoted(*text);
  append(")");
}

std::string DebugText::take() && {
  return quoting_ ? shorten_quoted(text_) : std::move(text_);
}

}  // namespace uvo::cbor
