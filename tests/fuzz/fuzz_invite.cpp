// The invite text decoder (PairingInvite::decode): base64url of a CBOR map,
// with white space around it, then the invite's checks. Memory: the decoded
// bytes (three quarters of the text) as a CBOR tree (see fuzz_cbor), plus
// the invite's fields. Property: a decoded invite encodes to a text that
// decodes to the same invite and encodes again to the same text.
#include "base/cbor.h"
#include "pairing/invite.h"
#include "tests/fuzz/fuzz_round_trip.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{4 * sizeof(uvo::cbor::Value), 64 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_round_trip_promise(
      input, kBound, uvo::fuzz::as_text(input),
      [](std::string_view text) { return uvo::PairingInvite::decode(text); },
      [](const uvo::PairingInvite& value) { return value.encode(); });
  return 0;
}
