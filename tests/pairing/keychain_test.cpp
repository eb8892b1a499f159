/*
 * Tests keychain_load_secret and keychain_store_secret against MemoryKeychain, whose hooks inject
 * failures and raw items. Loading has three outcomes: a failure with a prefixed message, success
 * with no secret, or success with a 32-byte secret. Storing overwrites the single item.
 */
#include "pairing/keychain.h"

#include <gtest/gtest.h>

#include "pairing/memory_keychain.h"
#include "tests/support/test_bytes.h"

namespace uvo {
namespace {

using test::filled_key;

TEST(Keychain, LoadTellsAbsentFromSecretFromFailure) {
  MemoryKeychain keychain;
  auto absent = keychain_load_secret(keychain);
  // The outer result is a success even with no item stored; only the inner optional is empty.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(keychain_store_secret(keychain, filled_key(7)));
  auto secret = keychain_load_secret(keychain);
  ASSERT_TRUE(secret);
  EXPECT_EQ(**secret, filled_key(7));

  keychain.fail_next_load("the keyring is locked");
  auto failed = keychain_load_secret(keychain);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "keychain load: the keyring is locked");
}

TEST(Keychain, ItemsOfTheWrongLengthAreRefused) {
  // An item of any length but 32 is a load failure, not an absent secret.
  for (std::size_t length : {0u, 31u, 33u}) {
    MemoryKeychain keychain;
    keychain.set_item(Bytes(length, 1));
    auto loaded = keychain_load_secret(keychain);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              "keychain: secret wrong length " + std::to_string(length) + " (expected 32)");
  }
}

TEST(Keychain, StoreReplacesTheItem) {
  MemoryKeychain keychain;
  ASSERT_TRUE(keychain_store_secret(keychain, filled_key(1)));
  ASSERT_TRUE(keychain_store_secret(keychain, filled_key(2)));
  // filled_key(n) is 32 bytes of n, so the item now holds only the second secret.
  EXPECT_EQ(keychain.item(), Bytes(32, 2));
}

TEST(Keychain, FailedStoreLeavesTheOldSecretReadable) {
  MemoryKeychain keychain;
  ASSERT_TRUE(keychain_store_secret(keychain, filled_key(1)));
  keychain.fail_next_store("no space for the item");
  auto stored = keychain_store_secret(keychain, filled_key(2));
  // The store error gets its prefix, and the first secret must remain loadable.
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "keychain store: no space for the item");
  auto secret = keychain_load_secret(keychain);
  ASSERT_TRUE(secret && secret->has_value());
  EXPECT_EQ(**secret, filled_key(1));
}

}  // namespace
}  // namespace uvo
