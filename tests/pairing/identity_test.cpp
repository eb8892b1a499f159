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

// A refusal, a dismissed prompt and a store that timed out (and may land
// later) alike: no identity is recorded whose secret the keychain may lack.
TEST(EnsureOwnIdentity, AKeychainWriteThatDidNotAnswerSuccessRecordsNothing) {
  using Fault = MemoryKeychain::Fault;
  const Fault faults[] = {
      {"Cannot create an item in a locked collection"},
      {std::string(kPromptDismissedText)},
      {"Timeout was reached", std::nullopt, MemoryKeychain::Outcome::DoneAnyway},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.text);
    PeerStore store = PeerStore::empty();
    MemoryKeychain keychain;
    keychain.fail_next_store(fault);
    auto pair = ensure_own_identity(store.own_identity, keychain, "Ann", "laptop");
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error(), PairingError::keychain("keychain store: " + fault.text));
    // The keychain's words, not a fault of this system's.
    EXPECT_EQ(pair.error().display(), "keychain store: " + fault.text);
    EXPECT_EQ(store, PeerStore::empty());
    // The next call asks again, with a new key pair.
    auto next = ensure_own_identity(store.own_identity, keychain, "Ann", "laptop");
    ASSERT_TRUE(next);
    EXPECT_EQ(keychain.item(), Bytes(next->secret_key.begin(), next->secret_key.end()));
  }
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
    PairingError error;
  };
  const std::string good = b64_of(32, 1);
  auto internal = PairingError::internal;
  const Case cases[] = {
      {"AAA=", "", {}, internal("own_identity.public base64: Invalid padding")},
      {b64_of(31, 1), "", {}, internal("own_identity.public wrong length: 31")},
      {good, "", {}, PairingError::keychain(std::string(kKeychainSecretGoneText))},
      {good, "", Bytes(31, 1),
       PairingError::keychain("keychain: secret wrong length 31 (expected 32)")},
      {good, "", Bytes(32, 7), internal(std::string(kKeychainMismatchText))},
      // A secret's texts name the fault, never a symbol of the secret.
      {good, "a+b", {}, internal("own_identity.secret base64: Invalid symbol, offset 1.")},
      {good,
       good.substr(0, 42) + "B",
       {},
       internal("own_identity.secret base64: Invalid last symbol, offset 42.")},
      {good, b64_of(33, 1), {}, internal("own_identity.secret wrong length: 33")},
  };
  for (const Case& c : cases) {
    MemoryKeychain keychain;
    if (!c.keychain_item.empty())
      keychain.set_item(c.keychain_item);
    auto pair = identity_with(c.public_key, c.secret).keypair(keychain);
    ASSERT_FALSE(pair) << c.error.display();
    EXPECT_EQ(pair.error(), c.error);
  }
}

// A keychain that did not answer is not one without the item: the user is
// told what the keychain said, and it is not asked again (a second prompt).
TEST(OwnIdentityKeypair, AKeychainThatDidNotAnswerIsNamedAndAskedOnce) {
  KeyPair pair = keypair_from_secret(Key32{3});
  for (const std::string& text :
       {std::string(kPromptDismissedText), std::string("Timeout was reached"),
        std::string("The name org.freedesktop.secrets was not provided by any .service files")}) {
    SCOPED_TRACE(text);
    MemoryKeychain keychain;
    keychain.set_item(Bytes(pair.secret_key.begin(), pair.secret_key.end()));
    keychain.fail_next_load(text);
    auto read = identity_with(b64url_encode(pair.public_key), "").keypair(keychain);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), PairingError::keychain("keychain load: " + text));
    EXPECT_EQ(keychain.loads(), 1);
    EXPECT_EQ(keychain.stores() + keychain.removes(), 0);
  }
}

// An import that did not finish leaves the identity item holding another
// key's secret, or none, and the kept item the one that belongs: that one
// goes back, and the kept item goes.
TEST(OwnIdentityKeypair, TheKeptSecretMendsATornIdentityItem) {
  KeyPair own = keypair_from_secret(Key32{5});
  const Bytes own_secret(own.secret_key.begin(), own.secret_key.end());
  const Bytes other_secret(32, 9);
  struct Case {
    const char* what;
    std::optional<Bytes> identity_item;
  };
  const Case cases[] = {
      {"another key's secret", other_secret},
      {"no item", std::nullopt},
      {"an item of the wrong length", Bytes(31, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryKeychain keychain;
    if (c.identity_item)
      keychain.set_item(*c.identity_item);
    keychain.set_item(own_secret, KeychainItem::Kept);
    auto read = identity_with(b64url_encode(own.public_key), "").keypair(keychain);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->secret_key, own.secret_key);
    EXPECT_EQ(keychain.item(), own_secret);
    EXPECT_FALSE(keychain.item(KeychainItem::Kept));
  }
}

// A secret that the keychain no longer holds (its item removed, its keyring
// made anew) is no fault of this system: the text names the way back.
TEST(OwnIdentityKeypair, AGoneSecretNamesTheWayBack) {
  MemoryKeychain keychain;
  auto read = identity_with(b64_of(32, 1), "").keypair(keychain);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(),
            "the keychain no longer holds this device's identity secret; "
            "import your identity backup again");
}

// Once the identity item holds the stored key's secret, a kept copy (of an
// import that failed, or whose end the keyring did not see) goes at the
// next use; not while a store of the identity item may still land and take
// the identity item's secret away.
TEST(OwnIdentityKeypair, AKeptCopyGoesOnceTheIdentityItemHoldsTheSecret) {
  KeyPair own = keypair_from_secret(Key32{5});
  const Bytes own_secret(own.secret_key.begin(), own.secret_key.end());
  for (bool store_may_land : {false, true}) {
    SCOPED_TRACE(store_may_land);
    MemoryKeychain keychain;
    if (store_may_land) {
      keychain.fail_next_store(
          {"Timeout was reached", KeychainItem::Identity, MemoryKeychain::Outcome::DoneAnyway});
      (void)keychain.store_item(KeychainItem::Identity, own.secret_key, keychain_deadline());
    } else {
      keychain.set_item(own_secret);
    }
    keychain.set_item(Bytes(32, 8), KeychainItem::Kept);
    auto read = identity_with(b64url_encode(own.public_key), "").keypair(keychain);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->secret_key, own.secret_key);
    EXPECT_EQ(keychain.item(), own_secret);
    EXPECT_EQ(keychain.item(KeychainItem::Kept).has_value(), store_may_land);
  }
}

// The import's view of what it replaces: nothing to keep when the keychain
// answered without a usable secret, and a failure only when it did not
// answer.
TEST(OwnIdentityKeypair, AHeldKeypairIsNothingWhenTheKeychainHoldsNoUsableSecret) {
  KeyPair own = keypair_from_secret(Key32{5});
  const OwnIdentity identity = identity_with(b64url_encode(own.public_key), "");
  for (std::size_t length : {0, 16, 31, 33, 64}) {
    SCOPED_TRACE(length);
    MemoryKeychain keychain;
    keychain.set_item(Bytes(length, 3));
    auto held = identity.held_keypair(keychain);
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_FALSE(held->has_value());
  }
  MemoryKeychain other_key;
  other_key.set_item(Bytes(32, 9));
  ASSERT_TRUE(identity.held_keypair(other_key));
  EXPECT_FALSE(identity.held_keypair(other_key)->has_value());
  MemoryKeychain silent;
  silent.fail_next_load(std::string(kPromptDismissedText));
  auto unanswered = identity.held_keypair(silent);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(),
            PairingError::keychain("keychain load: " + std::string(kPromptDismissedText)));
}

TEST(OwnIdentityKeypair, AKeptSecretOfAnotherKeyMendsNothing) {
  KeyPair own = keypair_from_secret(Key32{5});
  MemoryKeychain keychain;
  keychain.set_item(Bytes(32, 9));
  keychain.set_item(Bytes(32, 8), KeychainItem::Kept);
  auto read = identity_with(b64url_encode(own.public_key), "").keypair(keychain);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), PairingError::internal(std::string(kKeychainMismatchText)));
  EXPECT_EQ(keychain.item(), Bytes(32, 9));
  EXPECT_EQ(keychain.item(KeychainItem::Kept), Bytes(32, 8));
}

// The kept secret serves even while it cannot go back; it stays kept, and a
// later use tries again.
TEST(OwnIdentityKeypair, AKeptSecretThatCannotGoBackIsUsedAndStaysKept) {
  KeyPair own = keypair_from_secret(Key32{5});
  const Bytes own_secret(own.secret_key.begin(), own.secret_key.end());
  MemoryKeychain keychain;
  keychain.set_item(Bytes(32, 9));
  keychain.set_item(own_secret, KeychainItem::Kept);
  keychain.fail_next_store(std::string(kPromptDismissedText));
  const OwnIdentity identity = identity_with(b64url_encode(own.public_key), "");
  auto read = identity.keypair(keychain);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->secret_key, own.secret_key);
  EXPECT_EQ(keychain.item(), Bytes(32, 9));
  EXPECT_EQ(keychain.item(KeychainItem::Kept), own_secret);
  ASSERT_TRUE(identity.keypair(keychain));
  EXPECT_EQ(keychain.item(), own_secret);
  EXPECT_FALSE(keychain.item(KeychainItem::Kept));
}

TEST(OwnIdentityKeypair, AKeptItemThatCannotBeReadIsTheKeychainsFailure) {
  KeyPair own = keypair_from_secret(Key32{5});
  MemoryKeychain keychain;
  keychain.set_item(Bytes(32, 9));
  keychain.fail_next_load({std::string(kPromptDismissedText), KeychainItem::Kept});
  auto read = identity_with(b64url_encode(own.public_key), "").keypair(keychain);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(),
            PairingError::keychain("keychain load: " + std::string(kPromptDismissedText)));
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
