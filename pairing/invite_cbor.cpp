// The CBOR form of an invite, one field table for a fixed encoder and a lenient
// decoder, since peers built on other CBOR libraries write the same map in
// several shapes.
#include "base/base64url.h"
#include "base/cbor_cursor.h"
#include "base/cbor_record.h"
#include "base/cbor_writer.h"
#include "pairing/invite.h"
#include "pairing/invite_text.h"

namespace uvo {
namespace {

// What the invite decoder grants beyond the plain map: tags anywhere, the
// array form and positional keys. Texts must be texts and keys short.
constexpr cbor::Rules kInviteRules{
    .skip_tags = true,
    .array_form = true,
    .position_keys = true,
    .short_keys = true,
    .text_from_bytes = false,
    .bytes_from_text = false,
};
constexpr cbor::RecordShape kInviteShape{"map", kInviteRules};

// A pasted text has no limit of its own. A QR code carries at most 2,953
// bytes; this leaves ample room for other writers' extra entries.
constexpr std::size_t kInviteMaxBytes = 49152;

using I = PairingInvite;
const cbor::Field<I> kInviteFields[] = {
    cbor::text_field(&I::schema, "schema"),
    cbor::text_field(&I::version, "version"),
    cbor::bytes_field(&I::static_pk, "static_pk"),
    cbor::text_field(&I::name, "name"),
    cbor::text_field(&I::device, "device"),
    cbor::list_field(&I::addrs, "addrs", cbor::text_element()),
    cbor::text_field(&I::created_at, "created_at"),
    cbor::text_field(&I::expires_at, "expires_at"),
};

Bytes encode_map(const PairingInvite& invite) {
  Bytes out;
  out.reserve(256);
  cbor::Writer writer(out);
  cbor::write_record<PairingInvite>(invite, writer, kInviteFields);
  return out;
}

}  // namespace

PairingResult<std::string> PairingInvite::encode() const {
  if (auto checked = validate(); !checked) {
    return std::move(checked).failure();
  }
  return b64url_encode(encode_map(*this));
}

PairingResult<PairingInvite> PairingInvite::decode(std::string_view text) {
  auto bytes = b64url_decode(trim_unicode_space(text));
  if (!bytes) {
    return fail(PairingError::malformed_invite("base64url decode: " + bytes.error()));
  }
  if (bytes->size() > kInviteMaxBytes) {
    return fail(PairingError::cbor("decode: invite too large: " + std::to_string(bytes->size()) +
                                   " bytes (max " + std::to_string(kInviteMaxBytes) + ")"));
  }
  auto invite = cbor::decode_record<PairingInvite>(*bytes, kInviteShape, kInviteFields);
  if (!invite) {
    return fail(PairingError::cbor("decode: " + invite.error()));
  }
  if (auto checked = invite->validate(); !checked) {
    return std::move(checked).failure();
  }
  return std::move(*invite);
}

}  // namespace uvo
