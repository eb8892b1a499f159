#include "base/hex.h"

#include <sodium.h>

namespace uvo {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.size() * 2 + 1, '\0');  // room for the terminating NUL
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.pop_back();
  return text;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void, std::size_t> hex_to_bytes(std::string_view hex, std::span<std::uint8_t> out) {
  if (out.empty()) {  // the codec may not be handed a null buffer
    if (hex.empty())
      return {};
    return fail(std::size_t{0});
  }
  const char* end = nullptr;
  std::size_t written = 0;
  int status =
      sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &written, &end);
  // The codec stops at the first pair it cannot use, so the bytes before it
  // are all good ones.
  auto parsed = static_cast<std::size_t>(end - hex.data());
  if (status == 0 && parsed == hex.size() && written == out.size())
    return {};
  return fail(parsed / 2);
}

}  // namespace uvo
