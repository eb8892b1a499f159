// The LAN message decoder (UvoMessage::decode), on the bytes of a whole
// reassembled message. Memory: the CBOR tree of the input (see fuzz_cbor)
// plus the message's copies of its fields. Property: a decoded message
// encodes to bytes that decode to the same message and encode again to the
// same bytes; the encoder's form is canonical, the decoder's wider forms
// (array form, positional keys, "type" anywhere) are not kept.
#include "base/cbor.h"
#include "pairing/lan_messages.h"
#include "tests/fuzz/fuzz_round_trip.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{4 * sizeof(uvo::cbor::Value) + 8, 64 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_round_trip_promise(
      input, kBound, input,
      [](std::span<const std::uint8_t> bytes) { return uvo::UvoMessage::decode(bytes); },
      [](const uvo::UvoMessage& value) { return value.encode(); });
  return 0;
}
