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

void DebugText::bytes(std::span<const std::uint8_t> bytes) {
  append("[");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i)
      append(", ");
    decimal(bytes[i]);
  }
  append("]");
}

void DebugText::optional_text(const std::string* text) {
  if (text == nullptr) {
    append("None");
    return;
  }
  append("Some(");
  quoted(*text);
  append(")");
}

}  // namespace uvo::cbor
