// The arguments of sending one vault to a paired device, which the page
// passes alike whether the vault goes over the LAN (pairing_send_vault) or
// through the relay (relay_send_to_peer).
#pragma once

#include <optional>
#include <string>

#include "app/command_call.h"

namespace uvo {

struct VaultSendArgs {
  std::string peer_id;
  Bytes vault;
  std::string filename;
  std::optional<std::string> note;
};

// Read in this order: peerId, vaultBytes, filename, note (optional).
Result<VaultSendArgs> read_vault_send_args(CommandCall& call);

}  // namespace uvo
