// The hex key decoder of the relay settings (64 hex digits). Memory: the
// decoder holds a fixed key; the two copies of the text are this harness's. Property: a decoded key
// written as lower-case hex is the input in lower case.
#include <sodium.h>

#include <cctype>

#include "fuzz_promise.h"
#include "relay_settings.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{2, 4 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    uvo::RelaySettings settings;
    settings.static_pk_hex = std::string(uvo::fuzz::as_text(input));
    auto key = uvo::relay_server_static_pk(settings);
    if (!key)
      return;
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, key->data(), key->size());
    std::string lower = settings.static_pk_hex;
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    uvo::fuzz::require(lower == hex, "the key written as hex is the input");
  });
  return 0;
}
