// The ISO 8601 parser of invite times. Memory: none beyond the error text.
// Property: a parsed instant of the years 0 to 9999 formats to the one
// 30-character form, which parses back to the same instant and formats
// again to the same text.
#include "base/iso8601.h"
#include "tests/fuzz/fuzz_promise.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{0, 4 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    auto instant = uvo::parse_iso8601(uvo::fuzz::as_text(input));
    if (!instant)
      return;
    auto text = uvo::format_iso8601(*instant);
    if (!text)
      return;  // a year outside 0 to 9999
    uvo::fuzz::require(text->size() == 30, "the formatted form has 30 characters");
    auto again = uvo::parse_iso8601(*text);
    uvo::fuzz::require(again.ok() && *again == *instant, "the formatted form parses back");
    auto text_again = uvo::format_iso8601(*again);
    uvo::fuzz::require(text_again.ok() && *text_again == *text, "and formats the same");
  });
  return 0;
}
