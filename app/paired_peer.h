// PairedPeer: the device that a pairing has just joined, as the initiator's
// command answers it and the responder's event reports it, and the entry it
// becomes in the peer store. Both sides build the same fields from the two
// static keys, so both show the same safety number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/managed_states.h"
#include "base/result.h"
#include "pairing/x25519.h"

namespace uvo {

struct PairedPeer {
  std::string id;  // the peer's static key as 64 lower-case hex digits
  std::string peer_name;
  std::string peer_device;
  std::string safety_number;
  std::vector<std::string> peer_addrs;
  Key32 static_pk{};
};

PairedPeer paired_peer(const Key32& own, const Key32& peer, std::string name, std::string device,
                       std::vector<std::string> addrs);

// The command's result: a record, keys in declared order.
nlohmann::ordered_json paired_peer_record(const PairedPeer& peer);
// The event's member: a generic map, keys sorted.
nlohmann::json paired_peer_map(const PairedPeer& peer);

// Why a pairing ends unstored, and the responders of open invites end, once
// an identity import has replaced the key that they speak with.
inline constexpr std::string_view kIdentityChangedText =
    "this device's identity changed: pair again with a new QR code";

// Stores the peer as new and unverified, both times read now. A peer with
// the same id keeps its paired_at and trust. The pairing spoke with the own
// key `own`; a store that names another by now (an import came between)
// fails with kIdentityChangedText. The texts are otherwise the lock's and
// the save's.
Result<void> store_paired_peer(PeerState& state, const Key32& own, const PairedPeer& peer);

}  // namespace uvo
