// Runs against a real Secret Service: with_secret_service.sh starts one.
#include "pairing/secret_service_keychain.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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
  auto item = keychain.load_item(KeychainItem::Identity, keychain_deadline());
  ASSERT_TRUE(item && item->has_value());
  EXPECT_EQ(**item, Bytes(awkward.begin(), awkward.end()));
}

// The process that owns the Secret Service's name on this test's own bus,
// or 0 when none does.
unsigned service_owner_pid() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return 0;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  unsigned pid = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  return pid;
}

// Replaces this bus's keyring daemon by another on the same keyring,
// unlocked, as when the user's session restarts it.
void restart_the_service() {
  const unsigned before = service_owner_pid();
  ASSERT_NE(before, 0u);
  ASSERT_EQ(
      std::system("echo | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null"),
      0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (unsigned now = service_owner_pid(); now == 0 || now == before; now = service_owner_pid()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no other keyring daemon took over";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A running app keeps its keychain when the service restarts: the item is
// still there, and the connection and session it had are opened anew.
TEST(SecretServiceKeychain, KeepsWorkingWhenTheServiceRestarts) {
  SecretServiceKeychain keychain;
  KeyPair before = generate_keypair();
  ASSERT_TRUE(keychain_store_secret(keychain, before.secret_key));
  ASSERT_TRUE(keychain_load_secret(keychain));

  restart_the_service();
  auto read = keychain_load_secret(keychain);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, before.secret_key);

  restart_the_service();
  KeyPair after = generate_keypair();
  auto stored = keychain_store_secret(keychain, after.secret_key);
  ASSERT_TRUE(stored) << stored.error();
  auto reread = keychain_load_secret(keychain);
  ASSERT_TRUE(reread && reread->has_value());
  EXPECT_EQ(**reread, after.secret_key);
}

}  // namespace
}  // namespace uvo
