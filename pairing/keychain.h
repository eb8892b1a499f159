// The identity keychain item: one secret of 32 raw bytes, kept by the system
// keychain under the application identifier and the account
// "static-private-key". A backend answers each load with the stored bytes,
// with "absent", or with a failure text; a store replaces the item in one
// step, so a failed store leaves the old secret in place. Nothing here ever
// falls back to a file.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "generated/build_settings.h"
#include "pairing/x25519.h"

namespace uvo {

inline constexpr const char* kKeychainService = build::kAppIdentifier;
inline constexpr const char* kKeychainAccount = "static-private-key";

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The item's bytes as stored, nothing when there is no item, or the
  // backend's failure text.
  virtual Result<std::optional<Bytes>> load_item() = 0;
  // Replaces the item's bytes, creating it when absent; the backend's failure
  // text otherwise.
  virtual Result<void> store_item(const Key32& secret) = 0;
  // Ends the calls that wait (on a keyring's password prompt that nobody
  // answers, say) and fails every later call at once: the application is
  // going away and must not wait for them. From any thread.
  virtual void cancel_waits() {}
};

// The stored secret, nothing when absent; fails with "keychain load: {}" or
// "keychain: secret wrong length {} (expected 32)".
Result<std::optional<Key32>> keychain_load_secret(Keychain& keychain);

// Fails with "keychain store: {}" around the backend's text.
Result<void> keychain_store_secret(Keychain& keychain, const Key32& secret);

}  // namespace uvo
