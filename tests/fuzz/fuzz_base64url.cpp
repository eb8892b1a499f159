// The base64url decoder, for texts and for secrets. Memory: the decoded
// bytes, three quarters of the text. Property: base64url without padding
// and with zero trailing bits is canonical, so whatever decodes encodes
// again to exactly the input; the secret variant decodes alike.
#include "base/base64url.h"
#include "tests/fuzz/fuzz_promise.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{2, 4 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    std::string_view text = uvo::fuzz::as_text(input);
    auto bytes = uvo::b64url_decode(text);
    auto secret = uvo::b64url_decode_secret(text);
    uvo::fuzz::require(bytes.ok() == secret.ok(), "a secret decodes where a text does");
    if (!bytes)
      return;
    uvo::fuzz::require(*secret == *bytes, "to the same bytes");
    uvo::fuzz::require(uvo::b64url_encode(*bytes) == text, "what decodes encodes to the input");
  });
  return 0;
}
