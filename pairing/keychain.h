// The keychain items of the identity: secrets of 32 raw bytes, kept by the
// system keychain under the application identifier. One item holds the
// secret of the identity that the peer store names; while an identity import
// replaces it, a second item keeps the secret it replaces, so that no outcome
// of the replacement (a timeout, a late store, a crash) loses the only copy.
//
// A backend answers each load with the stored bytes, with "absent" (the
// keychain answered and holds no such item), or with a failure text; a
// dismissed prompt, a refusal and a timeout are failures, never "absent". A
// store replaces the item in one step, so a failed store leaves the old
// secret in place. Nothing here ever falls back to a file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "generated/build_settings.h"
#include "pairing/x25519.h"

namespace uvo {

inline constexpr const char* kKeychainService = build::kAppIdentifier;

enum class KeychainItem {
  Identity,  // "static-private-key": the secret of the recorded identity
  Kept,      // "static-private-key.kept": the secret an import replaces
};

// The item's account attribute.
const char* keychain_account(KeychainItem item);

// What a backend answers when the user dismissed the keyring's prompt.
inline constexpr std::string_view kPromptDismissedText = "the keyring's prompt was dismissed";
// What it answers when it stopped waiting for a prompt that nobody answered;
// the prompt stays open, and a later answer does no harm.
inline constexpr std::string_view kPromptUnansweredText = "the keyring's prompt was not answered";
// What a keychain without prompts answers for a call that would need one.
inline constexpr std::string_view kKeyringLockedText = "the keyring is locked";

// When a keychain call gives up. Every call on the way to the keychain ends
// by then, except the wait on a prompt that the keyring shows the user, which
// lasts until it is answered or dismissed.
using KeychainDeadline = std::chrono::steady_clock::time_point;
inline constexpr std::chrono::seconds kKeychainWait{25};
inline KeychainDeadline keychain_deadline() {
  return std::chrono::steady_clock::now() + kKeychainWait;
}

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The item's bytes as stored, nothing when there is no item, or the
  // backend's failure text.
  virtual Result<std::optional<Bytes>> load_item(KeychainItem item, KeychainDeadline deadline) = 0;
  // Replaces the item's bytes, creating it when absent; the backend's failure
  // text otherwise. A failure may still have stored them (a call that timed
  // out may be carried out later).
  virtual Result<void> store_item(KeychainItem item, const Key32& secret,
                                  KeychainDeadline deadline) = 0;
  // Removes the item; an absent one is no failure.
  virtual Result<void> remove_item(KeychainItem item, KeychainDeadline deadline) = 0;
  // Ends the calls that wait (on a keyring's password prompt that nobody
  // answers, say) and fails every later call at once: the application is
  // going away and must not wait for them. From any thread.
  virtual void cancel_waits() {}

  // The same keychain, but a call that would show the keyring's prompt fails
  // at once with kKeyringLockedText instead: for work that nobody asked for
  // just now, which must not put a dialog in front of the user.
  virtual Keychain& without_prompts() { return *this; }
  // How long the calls of this keychain have waited, in all, for the user to
  // answer the keyring's prompts.
  virtual std::chrono::steady_clock::duration prompt_time() const { return {}; }
  // Whether a store of the item that failed may still be carried out: it
  // reached the keyring and got no answer, and no later store of the item
  // has been answered since. What the item holds may then change under the
  // caller.
  virtual bool store_may_land(KeychainItem) const { return false; }
};

// The stored secret, nothing when absent; fails with "keychain load: {}" or
// "keychain: secret wrong length {} (expected 32)".
Result<std::optional<Key32>> keychain_load_secret(Keychain& keychain,
                                                  KeychainItem item = KeychainItem::Identity,
                                                  KeychainDeadline deadline = keychain_deadline());

// Fails with "keychain store: {}" around the backend's text.
Result<void> keychain_store_secret(Keychain& keychain, const Key32& secret,
                                   KeychainItem item = KeychainItem::Identity,
                                   KeychainDeadline deadline = keychain_deadline());

// Fails with "keychain remove: {}" around the backend's text.
Result<void> keychain_remove_secret(Keychain& keychain, KeychainItem item,
                                    KeychainDeadline deadline = keychain_deadline());

}  // namespace uvo
