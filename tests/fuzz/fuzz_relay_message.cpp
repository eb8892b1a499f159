// The relay message decoder (decode_relay_message), on the plaintext of one
// reply frame. Memory: the CBOR tree of the input (see fuzz_cbor) plus the
// message's copies of its fields. Property: a decoded message encodes to
// bytes that decode to the same message and encode again to the same bytes.
#include "base/cbor.h"
#include "relay/relay_message.h"
#include "tests/fuzz/fuzz_round_trip.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{4 * sizeof(uvo::cbor::Value) + 8, 64 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_round_trip_promise(input, kBound, input, uvo::decode_relay_message,
                                     [](const uvo::RelayMessage& value) {
                                       uvo::Bytes encoded;
                                       uvo::encode_relay_message(value, encoded);
                                       return encoded;
                                     });
  return 0;
}
