/*
 * Builds, checks and expires pairing invites. create checks the labels and the address count, then
 * stamps created_at from the clock reading it is given and expires_at one lifetime later. validate
 * runs every clock-free check in a fixed order and returns the first failure, and encode and
 * decode both call it. check_expiry is the only check that depends on the clock. Check failures
 * become MalformedInvite through malformed, and invite texts are shortened before quoting so that
 * a long field still gives a short message.
 */
#include "pairing/invite.h"

#include "base/cbor_debug.h"
#include "base/quoted_text.h"
#include "base/utf8.h"
#include "generated/build_settings.h"
#include "pairing/invite_text.h"

namespace uvo {
namespace {

PairingError malformed(std::string text) {
  return PairingError::malformed_invite(std::move(text));
}

// A text of the invite as a check's failure quotes it.
std::string quoted(std::string_view text) {
  return cbor::debug_quoted(shorten_quoted(text));
}

// Accepts 1 to kInviteMaxAddrs entries; the message names the count, so a reader sees by how much
// the limit was passed.
PairingResult<void> check_addr_count(std::size_t count) {
  if (count == 0) {
    return fail(malformed("addrs must be non-empty"));
  }
  if (count > kInviteMaxAddrs) {
    return fail(malformed("too many addrs: " + std::to_string(count) + " (max " +
                          std::to_string(kInviteMaxAddrs) + ")"));
  }
  return {};
}

// A field passes when parse_iso8601 accepts it; the parsed value is discarded.
PairingResult<void> check_time(std::string_view field, const std::string& text) {
  if (!parse_iso8601(text)) {
    return fail(malformed("bad " + std::string(field) + ": " + quoted(text)));
  }
  return {};
}

}  // namespace

// The limit counts bytes, not characters: eleven three-byte characters make 33 bytes and fail, ten
// pass. Empty and over-long labels fail before any decoding.
PairingResult<void> validate_label(std::string_view label, std::string_view field) {
  std::string name(field);
  if (label.empty()) {
    return fail(malformed(name + " must be non-empty"));
  }
  if (label.size() > kInviteMaxLabelBytes) {
    return fail(malformed(name + " too long: " + std::to_string(label.size()) + " bytes (max " +
                          std::to_string(kInviteMaxLabelBytes) + ")"));
  }
  // There is no increment here: next_code_point moves at past each character it decodes, and the
  // loop ends at the end of the text.
  for (std::size_t at = 0; at < label.size();) {
    auto c = next_code_point(label, at);
    if (!c) {
      // Only a label handed to the builder can get here; decoded texts are UTF-8.
      return fail(malformed(name + " is not valid UTF-8"));
    }
    // Rejects C0 and C1 controls and DEL, so a line break or an escape cannot reach a peer's
    // display.
    if (is_control_char(*c)) {
      return fail(malformed(name + " contains control characters"));
    }
  }
  return {};
}

// Returns a plain Result rather than a PairingResult, so the caller chooses the error kind. Only a
// slice of exactly 32 bytes is copied.
Result<Key32> static_pk_from_slice(std::span<const std::uint8_t> bytes) {
  Key32 key{};
  if (bytes.size() != key.size()) {
    return fail("static_pk wrong length: " + std::to_string(bytes.size()));
  }
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

PairingResult<PairingInvite> PairingInvite::create(const Key32& static_pk, std::string name,
                                                   std::string device,
                                                   std::span<const SocketAddr> addrs) {
  return create(static_pk, std::move(name), std::move(device), addrs, Timestamp::now());
}

// Labels are checked before the addresses, and both before any time is formatted, so the first
// failing input decides the error.
PairingResult<PairingInvite> PairingInvite::create(const Key32& static_pk, std::string name,
                                                   std::string device,
                                                   std::span<const SocketAddr> addrs,
                                                   Timestamp now) {
  if (auto checked = validate_label(name, "name"); !checked) {
    return std::move(checked).failure();
  }
  if (auto checked = validate_label(device, "device"); !checked) {
    return std::move(checked).failure();
  }
  if (addrs.empty()) {
    return fail(malformed("addrs must be non-empty"));
  }
  if (addrs.size() > kInviteMaxAddrs) {
    return fail(malformed("too many addrs (max " + std::to_string(kInviteMaxAddrs) + ")"));
  }
  // With now at 10:00:00, created_at reads 10:00:00 and expires_at 11:00:00,
  // kInviteLifetimeSeconds later. A formatting failure is Internal because no input caused it.
  auto created_at = format_iso8601(now);
  if (!created_at) {
    return fail(PairingError::internal(created_at.error()));
  }
  auto expires_at = format_iso8601(now.plus_seconds(kInviteLifetimeSeconds));
  if (!expires_at) {
    return fail(PairingError::internal(expires_at.error()));
  }
  PairingInvite invite;
  invite.schema = std::string(kInviteSchema);
  invite.version = build::kVersion;
  // The key is copied into a byte vector; validate later insists on exactly 32 bytes, which a
  // Key32 always supplies.
  invite.static_pk.assign(static_pk.begin(), static_pk.end());
  invite.name = std::move(name);
  invite.device = std::move(device);
  // Stored as text in the socket_addr_text form, which parse_socket_addr reads back during
  // validate.
  invite.addrs = to_strings(addrs);
  invite.created_at = std::move(*created_at);
  invite.expires_at = std::move(*expires_at);
  return invite;
}

// Cheap structural checks run first; address parsing and time parsing come last. The addresses are
// parsed only to check them, and the parsed list is discarded.
PairingResult<void> PairingInvite::validate() const {
  if (schema != kInviteSchema) {
    return fail(malformed("unsupported invite schema: " + quoted(schema) + " (expected " +
                          std::string(kInviteSchema) + ")"));
  }
  if (version.empty()) {
    return fail(malformed("version must be non-empty"));
  }
  if (static_pk.size() != 32) {
    return fail(
        malformed("static_pk must be 32 bytes (got " + std::to_string(static_pk.size()) + ")"));
  }
  if (auto checked = validate_label(name, "name"); !checked) {
    return checked;
  }
  if (auto checked = validate_label(device, "device"); !checked) {
    return checked;
  }
  if (auto checked = check_addr_count(addrs.size()); !checked) {
    return checked;
  }
  if (auto parsed = socket_addrs(); !parsed) {
    return std::move(parsed).failure();
  }
  if (auto checked = check_time("created_at", created_at); !checked) {
    return checked;
  }
  return check_time("expires_at", expires_at);
}

PairingResult<void> PairingInvite::check_expiry(Timestamp now) const {
  auto expires = parse_iso8601(expires_at);
  if (!expires) {
    return fail(malformed("bad expires_at: " + quoted(expires_at)));
  }
  // The invite is accepted until expires_at plus kInviteGraceSeconds, exclusive: with expires_at
  // at 11:00:00 it passes at 11:14:59 and fails at 11:15:00. created_at is not consulted.
  Timestamp deadline = expires->plus_seconds(kInviteGraceSeconds);
  if (now < deadline) {
    return {};
  }
  // The error carries the shortened expires_at text, not the deadline that includes the grace.
  return fail(PairingError::invite_expired(shorten_quoted(expires_at)));
}

PairingResult<std::vector<SocketAddr>> PairingInvite::socket_addrs() const {
  std::vector<SocketAddr> parsed;
  parsed.reserve(addrs.size());
  // Stops at the first entry that does not parse, so an invite with one bad address yields no
  // addresses at all.
  for (const auto& text : addrs) {
    auto addr = parse_socket_addr(text);
    if (!addr) {
      return fail(malformed("invalid addr: " + quoted(text)));
    }
    parsed.push_back(*addr);
  }
  return parsed;
}

}  // namespace uvo
