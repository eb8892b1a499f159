// The hex decoder of keys and ids (hex_to_bytes), which reads the relay key
// and the ids that the page sends. Memory: the decoder writes into the
// caller's buffer; the buffer and the encoded text are this harness's.
// Property: hex is canonical but for the letters' case, so a decoded text
// written as hex again is the input in lower case.
#include <cctype>
#include <vector>

#include "base/hex.h"
#include "tests/fuzz/fuzz_promise.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{2, 4 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    std::string_view text = uvo::fuzz::as_text(input);
    std::vector<std::uint8_t> bytes(text.size() / 2);
    if (!uvo::hex_to_bytes(text, bytes))
      return;
    std::string lower(text);
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    uvo::fuzz::require(uvo::to_hex(bytes) == lower, "the bytes written as hex are the input");
  });
  return 0;
}
