// The peer commands: the own public key, the list of paired devices,
// forgetting and verifying a peer, and the safety number of a pairing. None
// touches the network or the chat store.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "app/command_call.h"

namespace uvo {

asio::awaitable<Result<std::string>> pairing_own_public_hex(std::shared_ptr<CommandCall> call);
Result<std::string> pairing_peers_list(CommandCall& call);
Result<std::string> pairing_unpair(CommandCall& call);
Result<std::string> pairing_verify_peer(CommandCall& call);
asio::awaitable<Result<std::string>> pairing_safety_number(std::shared_ptr<CommandCall> call);

}  // namespace uvo
