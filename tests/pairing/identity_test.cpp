#include "pairing/identity.h"

#include <gtest/gtest.h>

#include "base/base64url.h"
#include "pairing/memory_keychain.h"
#include "pairing/peer_store.h"

namespace uvo {
namespace {

std::string b64_of(std::size_t length, std::uint8_t byte) {
  return b64url_encode(Bytes(length, byte));
}

OwnIdentity identity_with(std::string public_key, std::string secret) {
  return {std::move(public_key), std::move(secret), "Ann", "laptop",
          "2026-01-02T03:04:05.000000006Z"};
}

TEST(EnsureOwnIdentity, FirstUseStoresTheSecretThenRecordsTheIdentity) {
  PeerStore store = PeerStore::empty();
  MemoryKeychain keychain;
  auto pair =
      ensure_own_identity(store.own_identity, keychain, "Ann", "laptop", Timestamp{86400, 5});
  ASSERT_TRUE(pair) << pair.error().display();
  ASSERT_TRUE(store.own_identity);
  const OwnIdentity& identity = *store.own_identity;
  EXPECT_EQ(identity.public_key, b64url_encode(pair->public_key));
  EXPECT_EQ(identity.public_key.size(), 43u);
  EXPECT_EQ(identity.secret, "");
  EXPECT_EQ(identity.name, "Ann");
  EXPECT_EQ(identity.device, "laptop");
  EXPECT_EQ(identity.created_at, "1970-01-02T00:00:00.000000005Z");
  EXPECT_EQ(keychain.item(), Bytes(pair->secret_key.begin(), pair->secret_key.end()));
  EXPECT_EQ(keypair_from_secret(pair->secret_key).public_key, pair->public_key);

  auto again = identity.keypair(keychain);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key, pair->public_key);
  EXPECT_EQ(again->secret_key, pair->secret_key);
}

TEST(EnsureOwnIdentity, AnExistingIdentityIsReturnedUntouched) {
  PeerStore store = PeerStore::empty();
  MemoryKeychain keychain;
  auto first = ensure_own_identity(store.own_identity, keychain, "Ann", "laptop");
  ASSERT_TRUE(first);
  OwnIdentity before = *store.own_identity;
  auto second = ensure_own_identity(store.own_identity, keychain, "Bob", "phone");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->public_key, first->public_key);
  EXPECT_EQ(second->secret_key, first->secret_key);
  EXPECT_EQ(*store.own_identity, before);
  EXPECT_EQ(keychain.stores(), 1);
}

TEST(EnsureOwnIdentity, RefusedKeychainWriteRecordsNothing) {
  PeerStore store = PeerStore::empty();
  MemoryKeychain keychain;
  keychain.fail_next_store("Cannot create an item in a locked collection");
  auto pair = ensure_own_identity(store.own_identity, keychain, "Ann", "laptop");
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().display(),
            "internal bug: keychain store: Cannot create an item in a locked collection");
  EXPECT_FALSE(store.own_identity);
  EXPECT_EQ(store, PeerStore::empty());
  // The next call starts over with a new key pair.
  EXPECT_TRUE(ensure_own_identity(store.own_identity, keychain, "Ann", "laptop"));
  EXPECT_TRUE(store.own_identity);
}

TEST(EnsureOwnIdentity, UnformattableClockFallsBackToTheEpoch) {
  PeerStore store = PeerStore::empty();
  MemoryKeychain keychain;
  ASSERT_TRUE(
      ensure_own_identity(store.own_identity, keychain, "", "", Timestamp{253402300800, 0}));
  EXPECT_EQ(store.own_identity->created_at, "1970-01-01T00:00:00.000000000Z");
}

TEST(OwnIdentityKeypair, ASecretInTheRecordNeedsNoKeychain) {
  MemoryKeychain keychain;
  KeyPair pair = keypair_from_secret(Key32{9});
  auto read = identity_with(b64url_encode(pair.public_key), b64url_encode(pair.secret_key))
                  .keypair(keychain);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->secret_key, pair.secret_key);
  EXPECT_EQ(keychain.loads(), 0);
}

TEST(OwnIdentityKeypair, FailureTexts) {
  struct Case {
    std::string public_key;
    std::string secret;
    Bytes keychain_item;  // empty: no item
    std::string error;
  };
  const std::string good = b64_of(32, 1);
  const Case cases[] = {
      {"AAA=", "", {}, "own_identity.public base64: Invalid padding"},
      {b64_of(31, 1), "", {}, "own_identity.public wrong length: 31"},
      {good, "", {}, "own_identity has no secret (file empty, keystore also empty)"},
      {good, "", Bytes(31, 1), "own_identity has no secret (file empty, keystore also empty)"},
      // A secret's texts name the fault, never a symbol of the secret.
      {good, "a+b", {}, "own_identity.secret base64: Invalid symbol, offset 1."},
      {good,
       good.substr(0, 42) + "B",
       {},
       "own_identity.secret base64: Invalid last symbol, offset 42."},
      {good, b64_of(33, 1), {}, "own_identity.secret wrong length: 33"},
  };
  for (const Case& c : cases) {
    MemoryKeychain keychain;
    if (!c.keychain_item.empty())
      keychain.set_item(c.keychain_item);
    auto pair = identity_with(c.public_key, c.secret).keypair(keychain);
    ASSERT_FALSE(pair) << c.error;
    EXPECT_EQ(pair.error(), PairingError::internal(c.error));
  }
}

TEST(OwnIdentityKeypair, KeychainFailureTextIsNotPassedOn) {
  MemoryKeychain keychain;
  keychain.fail_next_load("secret detail");
  auto pair = identity_with(b64_of(32, 1), "").keypair(keychain);
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().text(), "own_identity has no secret (file empty, keystore also empty)");
}

TEST(MirrorSecretToKeychain, EmptyStoresNothingAndBadSecretsAreRefused) {
  MemoryKeychain keychain;
  EXPECT_TRUE(mirror_secret_to_keychain(keychain, ""));
  EXPECT_EQ(keychain.stores(), 0);

  auto too_long = mirror_secret_to_keychain(keychain, std::string(44, 'A'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "own_identity.secret wrong length: 33");
  auto bad = mirror_secret_to_keychain(keychain, "AAAA=");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "own_identity.secret base64: Invalid padding");
  auto last = mirror_secret_to_keychain(keychain, std::string(42, 'A') + "B");
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), "own_identity.secret base64: Invalid last symbol, offset 42.");
  EXPECT_EQ(keychain.stores(), 0);

  keychain.fail_next_store("locked");
  auto refused = mirror_secret_to_keychain(keychain, b64_of(32, 4));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "keychain store: locked");

  ASSERT_TRUE(mirror_secret_to_keychain(keychain, b64_of(32, 4)));
  EXPECT_EQ(keychain.item(), Bytes(32, 4));
}

}  // namespace
}  // namespace uvo
