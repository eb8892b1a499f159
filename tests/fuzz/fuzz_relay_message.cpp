// The relay message decoder (decode_relay_message), on the plaintext of one
// reply frame. Memory: what the message keeps, as the decoder builds
// nothing else: at most a 24-byte id for each input byte (an empty array),
// or an 80-byte envelope for each five (its array form); the round trip
// holds the message twice and its encoding twice, the map form of an
// envelope some seven times its array form. Properties: a decoded message
// encodes to bytes that decode to the same message and encode again to the
// same bytes. A malformed item fails as the tree decoder says.
#include "relay/relay_message.h"
#include "tests/fuzz/fuzz_round_trip.h"
#include "tests/fuzz/fuzz_tree_agreement.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{64, 64 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_round_trip_promise(input, kBound, input, uvo::decode_relay_message,
                                     [](const uvo::RelayMessage& value) {
                                       uvo::Bytes encoded;
                                       uvo::encode_relay_message(value, encoded);
                                       return encoded;
                                     });
  auto message = uvo::decode_relay_message(input);
  uvo::fuzz::require_malformed_as_tree(input, message ? nullptr : &message.error());
  return 0;
}
