#include "pairing/keychain.h"

#include <sodium.h>

#include <algorithm>

namespace uvo {

Result<std::optional<Key32>> keychain_load_secret(Keychain& keychain) {
  auto item = keychain.load_item();
  if (!item)
    return fail("keychain load: " + item.error());
  if (!item->has_value())
    return std::optional<Key32>();
  Bytes& bytes = **item;
  Key32 secret{};
  bool right_length = bytes.size() == secret.size();
  if (right_length)
    std::copy(bytes.begin(), bytes.end(), secret.begin());
  std::size_t length = bytes.size();
  sodium_memzero(bytes.data(), bytes.size());
  if (!right_length) {
    return fail("keychain: secret wrong length " + std::to_string(length) + " (expected 32)");
  }
  std::optional<Key32> result(secret);
  sodium_memzero(secret.data(), secret.size());
  return result;
}

Result<void> keychain_store_secret(Keychain& keychain, const Key32& secret) {
  auto stored = keychain.store_item(secret);
  if (!stored)
    return fail("keychain store: " + stored.error());
  return {};
}

}  // namespace uvo
