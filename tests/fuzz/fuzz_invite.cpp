// The invite text decoder (PairingInvite::decode): base64url of a CBOR map,
// with white space around it, then the invite's checks. Memory: the decoded
// bytes (three quarters of the text) and what the invite keeps of them, at
// most a 32-byte address text for each decoded byte (an empty text), as the
// decoder builds nothing else. Properties: a decoded invite encodes to a
// text that decodes to the same invite and encodes again to the same text.
// A malformed CBOR item fails as the tree decoder says.
#include "base/base64url.h"
#include "pairing/invite.h"
#include "pairing/invite_text.h"
#include "tests/fuzz/fuzz_round_trip.h"
#include "tests/fuzz/fuzz_tree_agreement.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{40, 64 << 10};

// The invite decoder's own steps before it reads the CBOR item.
void require_malformed_as_tree(std::string_view text) {
  auto bytes = uvo::b64url_decode(uvo::trim_unicode_space(text));
  if (!bytes || bytes->size() > 49152)
    return;
  auto invite = uvo::PairingInvite::decode(text);
  const bool cbor_failure = !invite && invite.error().kind() == uvo::PairingError::Kind::Cbor;
  uvo::fuzz::require_malformed_as_tree(*bytes, cbor_failure ? &invite.error().text() : nullptr,
                                       "decode: ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_round_trip_promise(
      input, kBound, uvo::fuzz::as_text(input),
      [](std::string_view text) { return uvo::PairingInvite::decode(text); },
      [](const uvo::PairingInvite& value) { return value.encode(); });
  require_malformed_as_tree(uvo::fuzz::as_text(input));
  return 0;
}
