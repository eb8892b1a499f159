#include "app/store_access.h"

#include <mutex>
#include <optional>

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

Result<void> save_peer_store(PeerState& state) {
  auto guard = state.store.lock();
  if (!guard)
    return fail(peer_lock_error(guard.error()));
  if (auto saved = (**guard).save(state.path); !saved)
    return fail(saved.error().display());
  return {};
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
// commands and the main thread's status read go on.
Result<KeyPair> identity_saved(PeerState& state, Keychain& keychain, std::string_view name,
                               std::string_view device, ExistingNames names) {
  std::lock_guard changing(state.identity_change);
  auto own = recorded_identity(state);
  if (!own)
    return own.failure();
  auto made = ensure_own_identity(*own, keychain, name, device);
  if (!made)
    return fail(made.error().display());
  {
    auto guard = state.store.lock();
    if (!guard)
      return fail(peer_lock_error(guard.error()));
    std::optional<OwnIdentity>& recorded = (**guard).own_identity;
    if (!recorded)
      recorded = std::move(*own);
    if (names == ExistingNames::Replace) {
      recorded->name = name;
      recorded->device = device;
    }
  }
  if (auto saved = save_peer_store(state); !saved)
    return saved.failure();
  return std::move(made).value();
}

}  // namespace

Result<KeyPair> ensure_identity_saved(PeerState& state, Keychain& keychain, std::string_view name,
                                      std::string_view device) {
  return identity_saved(state, keychain, name, device, ExistingNames::Keep);
}

Result<KeyPair> name_identity_saved(PeerState& state, Keychain& keychain, std::string_view name,
                                    std::string_view device) {
  return identity_saved(state, keychain, name, device, ExistingNames::Replace);
}

Result<void> set_last_backup_at(PeerState& state, const std::string& at) {
  {
    auto guard = state.store.lock();
    if (!guard)
      return fail(peer_lock_error(guard.error()));
    (**guard).last_backup_at = at;
  }
  return save_peer_store(state);
}

Result<ChatStore> snapshot_chat_store(ChatState& state) {
  auto guard = state.store.lock();
  if (!guard)
    return fail(chat_lock_error(guard.error()));
  return ChatStore(**guard);
}

Result<bool> record_incoming_chat(ChatState& state, const std::string& peer_id,
                                  const std::string& message_id, const std::string& text,
                                  std::uint64_t timestamp) {
  bool fresh = false;
  {
    auto guard = state.store.lock();
    if (!guard)
      return fail(chat_lock_error(guard.error()));
    fresh = !(**guard).holds_incoming(peer_id, message_id);
    if (fresh)
      (**guard).append(peer_id, ChatMessage{message_id, "incoming", text, timestamp, "delivered"});
  }
  auto guard = state.store.lock();
  if (!guard)
    return fail(chat_lock_error(guard.error()));
  if (auto saved = (**guard).save(state.path); !saved)
    return saved.failure();
  return fresh;
}

}  // namespace uvo
