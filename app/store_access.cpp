#include "app/store_access.h"

#include <sodium.h>

#include <mutex>
#include <optional>
#include <utility>

namespace uvo {

std::string peer_lock_error(const std::string& cause) {
  return "peer store mutex poisoned: " + cause;
}

std::string chat_lock_error(const std::string& cause) {
  return "chat store mutex poisoned: " + cause;
}

Result<PeerStore> snapshot_peer_store(PeerState& state) {
  auto guard = state.store.lock();
  if (!guard)
    return fail(peer_lock_error(guard.error()));
  return PeerStore(**guard);
}

// A store that a change left as it was is written only to bring a file that
// lags behind up to date, and a failure of that write is no failure of the
// command: it changed nothing, and the next chance tries again.
Result<void> change_peer_store(PeerState& state, const PeerStoreChange& change) {
  auto guard = state.store.lock();
  if (!guard)
    return fail(peer_lock_error(guard.error()));
  PeerStore next = **guard;
  if (auto changed = change(next); !changed)
    return changed;
  const bool unchanged = next == **guard;
  if (unchanged && !state.file_behind_store)
    return {};
  if (auto saved = next.save(state.path); !saved) {
    if (unchanged)
      return {};
    return fail(saved.error().display());
  }
  state.file_behind_store = false;
  **guard = std::move(next);
  return {};
}

namespace {

// The store before and after the change, and its file written whole.
struct StagedChange {
  PeerStore before;
  PeerStore after;
  PendingReplacement file;
};

Result<StagedChange> stage_change(PeerState& state, const PeerStoreChange& change) {
  auto guard = state.store.lock();
  if (!guard)
    return fail(peer_lock_error(guard.error()));
  PeerStore next = **guard;
  if (auto changed = change(next); !changed)
    return changed.failure();
  auto file = next.prepare_save(state.path);
  if (!file)
    return fail(file.error().display());
  return StagedChange{**guard, std::move(next), std::move(file).value()};
}

// Puts the staged file in place, unless the store moved on meanwhile; then
// the change is made again on what it holds now.
Result<void> commit_staged(PeerState& state, StagedChange staged, const PeerStoreChange& change) {
  {
    auto guard = state.store.lock();
    if (!guard)
      return fail(peer_lock_error(guard.error()));
    if (**guard == staged.before) {
      if (auto committed = staged.file.commit(); !committed)
        return fail(PairingError::io(committed.error().code).display());
      state.file_behind_store = false;
      **guard = std::move(staged.after);
      return {};
    }
  }
  return change_peer_store(state, change);
}

}  // namespace

Result<void> change_peer_store_around(PeerState& state, const PeerStoreChange& change,
                                      const std::function<Result<void>()>& between,
                                      const std::function<Result<void>()>& undo_between) {
  auto staged = stage_change(state, change);
  if (!staged)
    return staged.failure();
  if (auto done = between(); !done)
    return done;
  auto committed = commit_staged(state, std::move(staged).value(), change);
  if (committed)
    return {};
  if (auto undone = undo_between(); !undone)
    return fail(committed.error() + "; " + undone.error());
  return committed;
}

namespace {

enum class ExistingNames { Keep, Replace };

Result<std::optional<OwnIdentity>> recorded_identity(PeerState& state) {
  auto guard = state.store.lock();
  if (!guard)
    return fail(peer_lock_error(guard.error()));
  return (**guard).own_identity;
}

// The keychain is asked outside the store's lock: while it waits, the other
// commands and the main thread's status read go on. A new identity whose
// store cannot be written is not kept: its secret in the keychain is then a
// leftover that nothing reads, and the next call makes another.
Result<KeyPair> identity_saved(PeerState& state, Keychain& keychain, std::string_view name,
                               std::string_view device, ExistingNames names,
                               KeychainDeadline deadline) {
  auto own = recorded_identity(state);
  if (!own)
    return own.failure();
  auto made = ensure_own_identity(*own, keychain, name, device, Timestamp::now(), deadline);
  if (!made)
    return fail(made.error().display());
  auto saved = change_peer_store(state, [&](PeerStore& store) -> Result<void> {
    std::optional<OwnIdentity>& recorded = store.own_identity;
    if (!recorded)
      recorded = *own;
    if (names == ExistingNames::Replace) {
      recorded->name = name;
      recorded->device = device;
    }
    return {};
  });
  if (!saved) {
    sodium_memzero(made->secret_key.data(), made->secret_key.size());
    return saved.failure();
  }
  return std::move(made).value();
}

asio::awaitable<Result<KeyPair>> identity_saved_on(PeerState& state, KeychainLane& lane,
                                                   std::string name, std::string device,
                                                   ExistingNames names,
                                                   KeychainCaller caller = KeychainCaller::User) {
  co_return co_await lane.run<KeyPair>(
      [&](Keychain& keychain, KeychainDeadline deadline) {
        return identity_saved(state, keychain, name, device, names, deadline);
      },
      caller);
}

}  // namespace

Result<KeyPair> ensure_identity_saved(PeerState& state, Keychain& keychain, std::string_view name,
                                      std::string_view device, KeychainDeadline deadline) {
  return identity_saved(state, keychain, name, device, ExistingNames::Keep, deadline);
}

Result<KeyPair> name_identity_saved(PeerState& state, Keychain& keychain, std::string_view name,
                                    std::string_view device, KeychainDeadline deadline) {
  return identity_saved(state, keychain, name, device, ExistingNames::Replace, deadline);
}

asio::awaitable<Result<KeyPair>> ensure_identity_saved(PeerState& state, KeychainLane& lane,
                                                       std::string name, std::string device) {
  return identity_saved_on(state, lane, std::move(name), std::move(device), ExistingNames::Keep);
}

asio::awaitable<Result<KeyPair>> ensure_identity_saved(PeerState& state, KeychainLane& lane,
                                                       KeychainCaller caller) {
  return identity_saved_on(state, lane, {}, {}, ExistingNames::Keep, caller);
}

asio::awaitable<Result<KeyPair>> name_identity_saved(PeerState& state, KeychainLane& lane,
                                                     std::string name, std::string device) {
  return identity_saved_on(state, lane, std::move(name), std::move(device), ExistingNames::Replace);
}

Result<void> set_last_backup_at(PeerState& state, const std::string& at) {
  return change_peer_store(state, [&at](PeerStore& store) -> Result<void> {
    store.last_backup_at = at;
    return {};
  });
}

Result<ChatStore> snapshot_chat_store(ChatState& state) {
  auto guard = state.store.lock();
  if (!guard)
    return fail(chat_lock_error(guard.error()));
  return ChatStore(**guard);
}

// The change is made in the conversation itself, with a copy kept only to
// undo it. A copy that took the conversation's place would leave the
// original's memory behind in the allocator's arena that loaded it, so that
// a run of sends to many conversations would grow the process by each one.
Result<void> change_conversation(ChatState& state, const std::string& peer_id,
                                 const ConversationChange& change) {
  auto guard = state.store.lock();
  if (!guard)
    return fail(chat_lock_error(guard.error()));
  auto& conversations = (**guard).conversations;
  auto [found, created] = conversations.try_emplace(peer_id);
  Conversation& messages = found->second;
  Conversation before = messages;
  const bool changed = change(messages);
  if (created && (!changed || messages.empty())) {
    conversations.erase(found);
    found = conversations.end();
  }
  if (!changed)
    return {};
  auto saved = (**guard).save(state.path);
  if (!saved && found != conversations.end()) {
    if (created)
      conversations.erase(found);
    else
      found->second = std::move(before);
  }
  return saved;
}

Result<bool> record_incoming_chat(ChatState& state, const std::string& peer_id,
                                  const std::string& message_id, const std::string& text,
                                  std::uint64_t timestamp) {
  bool fresh = false;
  auto recorded = change_conversation(state, peer_id, [&](Conversation& messages) {
    fresh = !holds_incoming(messages, message_id);
    if (fresh)
      append_message(messages, ChatMessage{.id = message_id,
                                           .direction = "incoming",
                                           .text = text,
                                           .timestamp = timestamp,
                                           .status = "delivered"});
    return fresh;
  });
  if (!recorded)
    return recorded.failure();
  return fresh;
}

}  // namespace uvo
