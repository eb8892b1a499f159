// The CBOR decoder. Memory: every item takes at least one input byte and
// becomes one 120-byte Value (a map entry, two), so a tree may hold about
// four Values per input byte while vectors grow. Property: what decodes
// encodes to canonical bytes (definite lengths, shortest heads, 64-bit
// floats) that decode to the same item and encode again to the same bytes;
// an input that is canonical already thus comes back unchanged.
#include "cbor.h"
#include "fuzz_round_trip.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{4 * sizeof(uvo::cbor::Value), 64 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    auto item = uvo::cbor::decode(input);
    if (item)
      uvo::fuzz::require_round_trip(*item, uvo::cbor::decode, uvo::cbor::encode);
  });
  return 0;
}
