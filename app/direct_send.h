// pairing_send_vault: one vault straight to a paired device over the LAN. It
// connects to the peer's stored addresses in order, proves and checks both
// keys with the Noise XK handshake against the stored key, sends one
// VaultTransfer and closes without reading a reply. This system itself never
// listens for such a transfer, so between two copies of it the send fails
// and the page offers the relay instead.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "app/command_call.h"

namespace uvo {

asio::awaitable<Result<std::string>> pairing_send_vault(std::shared_ptr<CommandCall> call);

}  // namespace uvo
