// Runs against a real Secret Service: with_secret_service.sh starts one.
#include "pairing/secret_service_keychain.h"

#include <gtest/gtest.h>

#include "pairing/identity.h"
#include "pairing/peer_store.h"

namespace uvo {
namespace {

TEST(SecretServiceKeychain, IdentityLivesInTheRealKeychainAndIsReplacedInOneStep) {
  SecretServiceKeychain first;
  auto before = keychain_load_secret(first);
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->has_value()) << "a fresh keyring has no item";

  PeerStore store = PeerStore::empty();
  auto pair = ensure_own_identity(store.own_identity, first, "Ann", "laptop");
  ASSERT_TRUE(pair) << pair.error().display();
  EXPECT_EQ(store.own_identity->secret, "");

  // A second keychain object reads the same item.
  SecretServiceKeychain second;
  auto read = store.own_identity->keypair(second);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->secret_key, pair->secret_key);
  EXPECT_EQ(read->public_key, pair->public_key);

  KeyPair replacement = generate_keypair();
  ASSERT_TRUE(keychain_store_secret(second, replacement.secret_key));
  auto replaced = keychain_load_secret(first);
  ASSERT_TRUE(replaced && replaced->has_value());
  EXPECT_EQ(**replaced, replacement.secret_key);
}

TEST(SecretServiceKeychain, RawBytesSurviveUnchanged) {
  // Bytes that no text encoding would carry through unchanged.
  Key32 awkward{};
  for (std::size_t i = 0; i < awkward.size(); ++i)
    awkward[i] = static_cast<std::uint8_t>(i % 2 == 0 ? 0x00 : 0xff - i);
  SecretServiceKeychain keychain;
  ASSERT_TRUE(keychain_store_secret(keychain, awkward));
  auto item = keychain.load_item();
  ASSERT_TRUE(item && item->has_value());
  EXPECT_EQ(**item, Bytes(awkward.begin(), awkward.end()));
}

}  // namespace
}  // namespace uvo
