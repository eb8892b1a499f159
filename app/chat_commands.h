// The chat commands: send a message through the relay, pull this device's
// chat messages from the relay into the chat store, and read and mark the
// stored conversations. Messages are the page's encrypted envelopes; nothing
// here looks into them. The peer store's and the chat store's locks are never
// held together, and neither is held across the name lookup or a relay
// exchange. Polls take turns through the layer's gate, which a waiting poll
// awaits without holding a thread or a lock.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "app/command_call.h"

namespace uvo {

// Stores the message as "sending", delivers it and marks it "sent"; any
// failure after the message is stored marks it "failed".
asio::awaitable<Result<std::string>> chat_send(std::shared_ptr<CommandCall> call);
// Records the chat envelopes of stored peers and acknowledges them; those of
// any other sender are acknowledged and dropped. Other envelopes stay. A
// message already held as incoming under its id is only acknowledged; the
// answer counts the messages newly recorded.
asio::awaitable<Result<std::string>> chat_fetch_relay_messages(std::shared_ptr<CommandCall> call);

Result<std::string> chat_unread_counts(CommandCall& call);
Result<std::string> chat_mark_read(CommandCall& call);
Result<std::string> chat_get_history(CommandCall& call);

}  // namespace uvo
