// The reader of peers.json (read_peer_store). Memory: the JSON tree of the
// input, a 48-byte value per two input bytes at most (an 88-byte member per
// five), while vectors grow, plus the store's copies of its texts.
// Property: a store that reads writes to a text that reads as the same store
// and writes again to the same text; only the writer's layout is canonical.
#include "base/json_tree.h"
#include "pairing/peer_store.h"
#include "tests/fuzz/fuzz_round_trip.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{4 * sizeof(uvo::json::Value), 64 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_round_trip_promise(input, kBound, uvo::fuzz::as_text(input), uvo::read_peer_store,
                                     uvo::encode_peer_store);
  return 0;
}
