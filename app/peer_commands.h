// The peer commands: the own public key, the list of paired devices,
// forgetting and verifying a peer, and the safety number of a pairing. None
// touches the network or the chat store.
#pragma once

#include "app/command_call.h"

namespace uvo {

Result<std::string> pairing_own_public_hex(CommandCall& call);
Result<std::string> pairing_peers_list(CommandCall& call);
Result<std::string> pairing_unpair(CommandCall& call);
Result<std::string> pairing_verify_peer(CommandCall& call);
Result<std::string> pairing_safety_number(CommandCall& call);

}  // namespace uvo
