// The short operations that commands share on the two stores. Each takes the
// state's lock only for synchronous work and writes the file under a second,
// separate hold, so the write stores whatever the store holds by then. No
// code holds both stores' locks at once, and no store's lock is held across a
// wait: the keychain calls that making the identity takes are made under the
// peer state's identity_change alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/managed_states.h"
#include "base/result.h"
#include "pairing/keychain.h"
#include "pairing/x25519.h"

namespace uvo {

// "peer store mutex poisoned: {}" and "chat store mutex poisoned: {}".
std::string peer_lock_error(const std::string& cause);
std::string chat_lock_error(const std::string& cause);

// A full copy of the peer store.
Result<PeerStore> snapshot_peer_store(PeerState& state);

// Writes peers.json under a fresh hold of the lock; the PairingError text.
Result<void> save_peer_store(PeerState& state);

// The own key pair, creating and recording an identity with the given name
// and device label when the store has none; peers.json is written either way.
Result<KeyPair> ensure_identity_saved(PeerState& state, Keychain& keychain,
                                      std::string_view name = {}, std::string_view device = {});

// The same, but an existing identity takes the given name and device label
// too; the names stay replaced and saved whatever the caller does next.
Result<KeyPair> name_identity_saved(PeerState& state, Keychain& keychain, std::string_view name,
                                    std::string_view device);

// Records the time of the last identity backup and writes peers.json.
Result<void> set_last_backup_at(PeerState& state, const std::string& at);

// A full copy of the chat store.
Result<ChatStore> snapshot_chat_store(ChatState& state);

// Files a received message as "incoming", "delivered" under the sender's
// conversation and writes chat-messages.json; true when it was new. A message
// whose id the conversation holds as incoming already is not filed again, but
// the file is written all the same: an earlier write of it may have failed,
// and the caller acknowledges what this returns.
Result<bool> record_incoming_chat(ChatState& state, const std::string& peer_id,
                                  const std::string& message_id, const std::string& text,
                                  std::uint64_t timestamp);

}  // namespace uvo
