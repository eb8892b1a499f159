// The relay vault commands: deliver a vault to a paired device through the
// store-and-forward relay, list what the relay holds for this device, and let
// it delete envelopes. Each makes its own relay client and holds the peer
// store's lock only for the identity step or a copy, never across the name
// lookup or a relay exchange.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "app/command_call.h"

namespace uvo {

asio::awaitable<Result<std::string>> relay_send_to_peer(std::shared_ptr<CommandCall> call);
// Chat envelopes are left out: the pairing screen acknowledges everything that
// it lists, and the chat poll must see them first.
asio::awaitable<Result<std::string>> relay_fetch_inbox(std::shared_ptr<CommandCall> call);
asio::awaitable<Result<std::string>> relay_ack_envelopes(std::shared_ptr<CommandCall> call);

}  // namespace uvo
