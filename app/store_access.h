// The short operations that commands share on the two stores. A change and
// the write of its file happen under one hold of the state's lock, on a copy
// that takes the store's place only once the file holds it: a write that
// fails leaves memory as the file holds it, so what a command answered, what
// the page shows and what a restart reads back agree. A change that leaves
// the store as it was writes nothing. No code holds both stores' locks at
// once, and no store's lock is held across a wait: the keychain calls that
// the identity takes are made on the keychain lane, outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/keychain_lane.h"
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

// A change of the peer store; a failure writes nothing and is the answer.
using PeerStoreChange = std::function<Result<void>(PeerStore& store)>;

// Makes the change on a copy of the store and writes peers.json from it, under
// one hold of the lock; the copy takes the store's place once written. A
// failed write is the PairingError text, with the store as it was. A copy
// equal to the store is not written.
Result<void> change_peer_store(PeerState& state, const PeerStoreChange& change);

// The same, with `between` run once the new file is written whole and before
// it is put in place, outside the lock, since it may wait on the keychain:
// only the rename then separates the two. A store that changed meanwhile
// takes the change anew. When `between` fails nothing is changed; when the
// file cannot be put in place after it succeeded, `undo_between` is asked to
// take it back and its failure is added to the answer.
Result<void> change_peer_store_around(PeerState& state, const PeerStoreChange& change,
                                      const std::function<Result<void>()>& between,
                                      const std::function<Result<void>()>& undo_between);

// The own key pair, creating and recording an identity with the given name
// and device label when the store has none, and writing peers.json then. Its
// keychain calls block: the command layer runs it on the keychain lane.
Result<KeyPair> ensure_identity_saved(PeerState& state, Keychain& keychain,
                                      std::string_view name = {}, std::string_view device = {},
                                      KeychainDeadline deadline = keychain_deadline());

// The same, but an existing identity takes the given name and device label
// too; the names stay replaced and saved whatever the caller does next.
Result<KeyPair> name_identity_saved(PeerState& state, Keychain& keychain, std::string_view name,
                                    std::string_view device,
                                    KeychainDeadline deadline = keychain_deadline());

// The two above, on the keychain lane.
asio::awaitable<Result<KeyPair>> ensure_identity_saved(PeerState& state, KeychainLane& lane,
                                                       std::string name = {},
                                                       std::string device = {});
// The first, for a caller that may not be the user (see KeychainLane).
asio::awaitable<Result<KeyPair>> ensure_identity_saved(PeerState& state, KeychainLane& lane,
                                                       KeychainCaller caller);
asio::awaitable<Result<KeyPair>> name_identity_saved(PeerState& state, KeychainLane& lane,
                                                     std::string name, std::string device);

// Records the time of the last identity backup and writes peers.json.
Result<void> set_last_backup_at(PeerState& state, const std::string& at);

// A full copy of the chat store.
Result<ChatStore> snapshot_chat_store(ChatState& state);

// A change of one conversation, true when it changed anything; false writes
// nothing. A conversation is absent from the store while empty.
using ConversationChange = std::function<bool(Conversation& messages)>;

// Makes the change on a copy of the peer's conversation and writes
// chat-messages.json with the copy in its place, under one hold of the lock;
// a failed write puts the old conversation back. Only the one conversation is
// copied: the store may hold megabytes. The save's own text on failure.
Result<void> change_conversation(ChatState& state, const std::string& peer_id,
                                 const ConversationChange& change);

// Files a received message as "incoming", "delivered" under the sender's
// conversation and writes chat-messages.json; true when it was new. A message
// whose id the conversation holds as incoming already is not filed again, but
// nothing is written: memory holds only what the file holds.
Result<bool> record_incoming_chat(ChatState& state, const std::string& peer_id,
                                  const std::string& message_id, const std::string& text,
                                  std::uint64_t timestamp);

}  // namespace uvo
