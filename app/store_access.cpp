#include "app/store_access.h"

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

Result<KeyPair> identity_saved(PeerState& state, Keychain& keychain, std::string_view name,
                               std::string_view device, ExistingNames names) {
  Result<KeyPair> keypair = [&]() -> Result<KeyPair> {
    auto guard = state.store.lock();
    if (!guard)
      return fail(peer_lock_error(guard.error()));
    auto made = ensure_own_identity((*guard)->own_identity, keychain, name, device);
    if (!made)
      return fail(made.error().display());
    if (names == ExistingNames::Replace) {
      (**guard).own_identity->name = name;
      (**guard).own_identity->device = device;
    }
    return std::move(made).value();
  }();
  if (!keypair)
    return keypair;
  if (auto saved = save_peer_store(state); !saved)
    return saved.failure();
  return keypair;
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
