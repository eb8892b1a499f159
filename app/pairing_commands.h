// The pairing commands. pairing_show_qr makes this device the responder: it
// names the device, opens a listener and returns the invite that announces
// it, leaving a responder task to wait for the one connection. The scanning
// device checks the invite with pairing_preview_invite and pairs with
// pairing_accept_invite, the initiator, which connects to the invite's
// addresses, proves and checks the keys, exchanges Identity messages and
// stores the responder.
#pragma once

#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/command_call.h"

namespace uvo {

// Why pairing_accept_invite refuses an invite that carries this device's own
// key: the device would store itself as its peer.
inline constexpr std::string_view kOwnInviteText =
    "this invite is this device's own: accept it on the other device";

asio::awaitable<Result<std::string>> pairing_show_qr(std::shared_ptr<CommandCall> call);
Result<std::string> pairing_preview_invite(CommandCall& call);
asio::awaitable<Result<std::string>> pairing_accept_invite(std::shared_ptr<CommandCall> call);

}  // namespace uvo
