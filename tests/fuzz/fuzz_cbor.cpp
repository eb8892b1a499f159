// The tree decoder of the tests (tests/support/cbor_decoder.h), and the
// check that the record reader makes before it reads (check_item). Memory:
// every item takes at least one input byte and becomes one 120-byte Value (a
// map entry, two), so a tree may hold about four Values per input byte while
// vectors grow. Properties: check_item says what the decoder says, offsets
// included, but for the decoder's memory budget, which it does not have.
// What decodes encodes to canonical bytes (definite lengths, shortest heads,
// 64-bit floats) that decode to the same item and encode again to the same
// bytes; an input that is canonical already thus comes back unchanged. The
// decoder's memory budget grows with its input, so canonical bytes shorter
// than the input may run out of it; that refusal is all they may meet.
#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_promise.h"
#include "tests/support/cbor_tree.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{4 * sizeof(uvo::cbor::Value), 64 << 10};

bool out_of_budget(const std::string& error) {
  return error.starts_with("decoded items need more than ");
}

void require_check_agrees(std::span<const std::uint8_t> input,
                          const uvo::Result<uvo::cbor::Value>& item) {
  auto checked = uvo::cbor::check_item(input);
  if (!item && out_of_budget(item.error())) {
    return;
  }
  if (item.ok() != checked.ok() || (!item && item.error() != checked.error())) {
    std::fprintf(stderr, "decode: %s\ncheck_item: %s\n", item ? "ok" : item.error().c_str(),
                 checked ? "ok" : checked.error().c_str());
    uvo::fuzz::broken("property", "check_item says what the decoder says");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    auto item = uvo::cbor::decode(input);
    require_check_agrees(input, item);
    if (!item)
      return;
    uvo::Bytes canonical = uvo::cbor::encode(*item);
    auto again = uvo::cbor::decode(canonical);
    if (!again && canonical.size() < input.size() && out_of_budget(again.error()))
      return;
    uvo::fuzz::require(again.ok(), "the encoding of a decoded item decodes");
    uvo::fuzz::require(*again == *item, "the encoding decodes to the same item");
    uvo::fuzz::require(uvo::cbor::encode(*again) == canonical,
                       "canonical bytes re-encode as they are");
  });
  return 0;
}
