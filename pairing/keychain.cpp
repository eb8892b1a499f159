/*
 * Wraps a Keychain backend's item calls in prefixed failure texts and turns a loaded item into a
 * 32-byte secret, wiping the loaded copies on the way.
 */
#include "pairing/keychain.h"

#include <sodium.h>

#include <algorithm>

namespace uvo {

const char* keychain_account(KeychainItem item) {
  // Any item other than Identity maps to the kept account.
  return item == KeychainItem::Identity ? "static-private-key" : "static-private-key.kept";
}

Result<std::optional<Key32>> keychain_load_secret(Keychain& keychain, KeychainItem item,
                                                  KeychainDeadline deadline) {
  auto loaded = keychain.load_item(item, deadline);
  if (!loaded)
    return fail("keychain load: " + loaded.error());
  if (!loaded->has_value())
    return std::optional<Key32>();
  Bytes& bytes = **loaded;
  Key32 secret{};
  // Copies only a 32-byte item. The length is saved before the loaded bytes are wiped, and they
  // are wiped on both paths, so a secret of the wrong length leaves no copy behind either.
  bool right_length = bytes.size() == secret.size();
  if (right_length)
    std::copy(bytes.begin(), bytes.end(), secret.begin());
  std::size_t length = bytes.size();
  sodium_memzero(bytes.data(), bytes.size());
  if (!right_length) {
    return fail("keychain: secret wrong length " + std::to_string(length) + " (expected 32)");
  }
  std::optional<Key32> result(secret);
  // The optional holds its own copy, so the local array can be wiped before returning.
  sodium_memzero(secret.data(), secret.size());
  return result;
}

Result<void> keychain_store_secret(Keychain& keychain, const Key32& secret, KeychainItem item,
                                   KeychainDeadline deadline) {
  auto stored = keychain.store_item(item, secret, deadline);
  if (!stored)
    return fail("keychain store: " + stored.error());
  return {};
}

Result<void> keychain_remove_secret(Keychain& keychain, KeychainItem item,
                                    KeychainDeadline deadline) {
  auto removed = keychain.remove_item(item, deadline);
  if (!removed)
    return fail("keychain remove: " + removed.error());
  return {};
}

}  // namespace uvo
