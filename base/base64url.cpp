/*
 * Encodes and decodes URL-safe base64 without padding. Encoding writes no '=', and decoding
 * rejects it, along with symbols outside the alphabet, impossible lengths and nonzero spare bits.
 * The two decode entry points differ only in whether an error names the offending byte.
 */
#include "base/base64url.h"

#include <array>

namespace uvo {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte to its index in the alphabet, or to -1 for every byte outside the 64 symbols. The
// table is built at compile time.
constexpr std::array<int, 256> make_reverse_table() {
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}
constexpr std::array<int, 256> kReverse = make_reverse_table();

// The fault at a symbol; a secret's text keeps the symbol itself out.
std::string symbol_error(std::string_view what, unsigned char byte, std::size_t offset,
                         bool quote_symbol) {
  // The byte is shown as its decimal value, never as the character itself.
  std::string value = quote_symbol ? " " + std::to_string(byte) : std::string();
  return std::string(what) + value + ", offset " + std::to_string(offset) + ".";
}

bool only_padding_from(std::string_view text, std::size_t start) {
  return text.find_first_not_of('=', start) == std::string_view::npos;
}

}  // namespace

std::string b64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four symbols for every three bytes, rounded up: 5 bytes reserve 7, which are one group of four
  // plus three for the last two bytes.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte gives two symbols and two give three. No '=' follows.
  if (rest == 1) {
    std::uint32_t n = bytes[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

namespace {

Result<Bytes> decode(std::string_view text, bool quote_symbols) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (kReverse[c] >= 0)
      continue;
    // One or two '=' at the very end count as bad padding. Any other '=' is an invalid symbol.
    if (c == '=' && only_padding_from(text, i) && text.size() - i <= 2) {
      return fail(std::string("Invalid padding"));
    }
    return fail(symbol_error("Invalid symbol", c, i, quote_symbols));
  }
  // One symbol alone carries only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) {
    return fail("Invalid input length: " + std::to_string(text.size()));
  }
  // The bits of the last symbol beyond the encoded bytes must be zero.
  std::size_t rest = text.size() % 4;
  if (rest != 0) {
    int last = kReverse[static_cast<unsigned char>(text.back())];
    // Two leftover symbols hold 12 bits for one byte, leaving 4 spare. Three hold 18 bits for two
    // bytes, leaving 2.
    int unused_mask = rest == 2 ? 0x0F : 0x03;
    if ((last & unused_mask) != 0) {
      return fail(symbol_error("Invalid last symbol", static_cast<unsigned char>(text.back()),
                               text.size() - 1, quote_symbols));
    }
  }
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    // Only the low bits of acc are read, so overflow drops nothing needed. For two symbols, 12
    // bits give one byte and leave 4 bits that never form one.
    acc = (acc << 6) | static_cast<std::uint32_t>(kReverse[c]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

Result<Bytes> b64url_decode(std::string_view text) {
  return decode(text, true);
}

Result<Bytes> b64url_decode_secret(std::string_view text) {
  return decode(text, false);
}

}  // namespace uvo
