// PairedPeer: the device that a pairing has just joined, as the initiator's
// command answers it and the responder's event reports it, and the entry it
// becomes in the peer store. Both sides build the same fields from the two
// static keys, so both show the same safety number.
#pragma once

#include <string>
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

// Stores the peer as new and unverified, both times read now. A peer with
// the same id keeps its paired_at and trust. The change and the write of
// peers.json each take the lock once; the texts are the lock's and the save's.
Result<void> store_paired_peer(PeerState& state, const PairedPeer& peer);

}  // namespace uvo
