// The reader of chat-messages.json (read_chat_store). Memory: the JSON tree
// of the input (see fuzz_peer_store) plus the store's copies of its texts.
// Property: a store that reads writes to a text that reads as the same store
// and writes again to the same text.
#include "base/json_tree.h"
#include "pairing/chat_store.h"
#include "tests/fuzz/fuzz_round_trip.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{4 * sizeof(uvo::json::Value), 64 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_round_trip_promise(input, kBound, uvo::fuzz::as_text(input), uvo::read_chat_store,
                                     uvo::encode_chat_store);
  return 0;
}
