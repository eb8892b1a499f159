// With no session bus to reach, the keychain fails with libsecret's own text
// and no identity comes to be: there is no other place the secret could go.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pairing/identity.h"
#include "pairing/peer_store.h"
#include "pairing/secret_service_keychain.h"

namespace uvo {
namespace {

using ::testing::StartsWith;

TEST(SecretServiceKeychain, WithoutASecretServiceNoIdentityIsCreated) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/uvo-test-bus", 1);
  SecretServiceKeychain keychain;
  PeerStore store = PeerStore::empty();
  auto pair = ensure_own_identity(store.own_identity, keychain, "Ann", "laptop");
  ASSERT_FALSE(pair);
  EXPECT_THAT(pair.error().display(), StartsWith("keychain store: "));
  EXPECT_GT(pair.error().text().size(), std::string("keychain store: ").size());
  EXPECT_FALSE(store.own_identity);

  auto loaded = keychain_load_secret(keychain);
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error(), StartsWith("keychain load: "));
}

}  // namespace
}  // namespace uvo
