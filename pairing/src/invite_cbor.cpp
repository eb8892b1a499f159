// The CBOR form of an invite: its encoder and its lenient decoder.
#include "invite.h"
#include "invite_text.h"

namespace uvo {

PairingResult<std::string> PairingInvite::encode() const {
  if (auto checked = validate(); !checked) {
    return std::move(checked).failure();
  }
  return fail(PairingError::internal("pending"));
}

PairingResult<PairingInvite> PairingInvite::decode(std::string_view text) {
  auto bytes = b64url_decode(trim_unicode_space(text));
  if (!bytes) {
    return fail(PairingError::malformed_invite("base64url decode: " + bytes.error()));
  }
  return fail(PairingError::cbor("decode: pending"));
}

}  // namespace uvo
