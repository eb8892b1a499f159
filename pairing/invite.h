// PairingInvite: what one device shows as a QR code and the other scans: its
// static public key, name, device label, the LAN addresses of its pairing
// responder and a validity window. An invite is a plain value; every operation
// is pure (the builder reads the clock once) and may run on any thread.
//
// Text form: base64url without padding of one CBOR map holding the 8 fields in
// declaration order. The decoder takes scanned or pasted text and refuses
// anything else with MalformedInvite, Cbor or InviteExpired.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/iso8601.h"
#include "pairing/invite_addr.h"
#include "pairing/pairing_error.h"
#include "pairing/x25519.h"

namespace uvo {

inline constexpr std::string_view kInviteSchema = "UVO-PAIRING-V1";
inline constexpr std::int64_t kInviteLifetimeSeconds = 3600;
// A reader accepts an invite this long after its expires_at, for clock skew.
inline constexpr std::int64_t kInviteGraceSeconds = 900;
inline constexpr std::size_t kInviteMaxAddrs = 8;
inline constexpr std::size_t kInviteMaxLabelBytes = 32;

struct PairingInvite {
  std::string schema;
  std::string version;
  Bytes static_pk;
  std::string name;
  std::string device;
  std::vector<std::string> addrs;
  std::string created_at;
  std::string expires_at;

  // A new invite valid from now for the lifetime above.
  static PairingResult<PairingInvite> create(const Key32& static_pk, std::string name,
                                             std::string device, std::span<const SocketAddr> addrs);
  static PairingResult<PairingInvite> create(const Key32& static_pk, std::string name,
                                             std::string device, std::span<const SocketAddr> addrs,
                                             Timestamp now);

  // The invite text, after validate().
  PairingResult<std::string> encode() const;
  // Reads an invite text (white space around it is ignored) and validates it.
  static PairingResult<PairingInvite> decode(std::string_view text);

  // The first failed check as MalformedInvite; no clock involved.
  PairingResult<void> validate() const;
  // Valid strictly before expires_at plus the grace.
  PairingResult<void> check_expiry(Timestamp now) const;
  PairingResult<std::vector<SocketAddr>> socket_addrs() const;

  // The invite text as a QR code in SVG (qr_svg.cpp).
  PairingResult<std::string> qr_svg() const;

  bool operator==(const PairingInvite&) const = default;
};

// A name or device label: 1 to 32 bytes of UTF-8 without control characters.
PairingResult<void> validate_label(std::string_view label, std::string_view field);

// Fails with the plain text "static_pk wrong length: {}".
Result<Key32> static_pk_from_slice(std::span<const std::uint8_t> bytes);

}  // namespace uvo
