#include "utf8_check.h"

#include <cstdint>

namespace uvo {

namespace {

struct Fault {
  std::size_t index;  // where the bad sequence starts
  int length;         // bytes of the bad sequence; 0 when the text ends inside it
};

bool is_continuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// Checks that the second byte is allowed after the lead byte of a 3- or
// 4-byte sequence (no overlong forms, no surrogates, nothing above U+10FFFF).
bool second_byte_ok(std::uint8_t lead, std::uint8_t second) {
  if (lead == 0xE0)
    return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED)
    return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0)
    return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4)
    return second >= 0x80 && second <= 0x8F;
  return is_continuation(second);
}

int sequence_width(std::uint8_t lead) {
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  return 0;
}

// Length of the valid sequence at `at`, or its fault.
Result<int, Fault> sequence_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t offset) { return static_cast<std::uint8_t>(text[at + offset]); };
  int width = sequence_width(byte(0));
  if (width == 1)
    return 1;
  if (width == 0)
    return fail(Fault{at, 1});
  for (int offset = 1; offset < width; ++offset) {
    if (at + offset >= text.size())
      return fail(Fault{at, 0});
    bool ok =
        offset == 1 && width > 2 ? second_byte_ok(byte(0), byte(1)) : is_continuation(byte(offset));
    if (!ok)
      return fail(Fault{at, offset});
  }
  return width;
}

}  // namespace

Result<void> check_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    auto step = sequence_at(bytes, at);
    if (!step) {
      const Fault& fault = step.error();
      if (fault.length == 0)
        return fail("incomplete utf-8 byte sequence from index " + std::to_string(fault.index));
      return fail("invalid utf-8 sequence of " + std::to_string(fault.length) +
                  " bytes from index " + std::to_string(fault.index));
    }
    at += static_cast<std::size_t>(*step);
  }
  return {};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    auto step = sequence_at(bytes, at);
    if (step) {
      out.append(bytes.substr(at, static_cast<std::size_t>(*step)));
      at += static_cast<std::size_t>(*step);
      continue;
    }
    out.append("\xEF\xBF\xBD");
    int skip = step.error().length;
    at += skip == 0 ? bytes.size() - at : static_cast<std::size_t>(skip);
  }
  return out;
}

}  // namespace uvo
