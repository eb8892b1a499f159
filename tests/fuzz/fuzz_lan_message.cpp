// The LAN message decoder (UvoMessage::decode), on the bytes of a whole
// reassembled message. Memory: the message's copies of its fields, at most a
// byte for each input byte, as the decoder builds nothing else; the round
// trip holds the message twice and its encoding twice, each about the
// input's size, and the encoder grows its buffer ahead. Properties: a
// decoded message encodes to bytes that decode to the same message and
// encode again to the same bytes; the encoder's form is canonical, the
// decoder's wider forms (array form, positional keys, "type" anywhere) are
// not kept. A malformed item fails as the tree decoder says.
#include "pairing/lan_messages.h"
#include "tests/fuzz/fuzz_round_trip.h"
#include "tests/fuzz/fuzz_tree_agreement.h"
#include "tests/support/lan_test_util.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{8, 64 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_round_trip_promise(
      input, kBound, input,
      [](std::span<const std::uint8_t> bytes) { return uvo::UvoMessage::decode(bytes); },
      [](const uvo::UvoMessage& value) { return uvo::test::encode(value); });
  auto message = uvo::UvoMessage::decode(input);
  uvo::fuzz::require_malformed_as_tree(input, message ? nullptr : &message.error());
  return 0;
}
