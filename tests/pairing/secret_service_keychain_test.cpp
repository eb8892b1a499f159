// Runs against a real Secret Service: with_secret_service.sh starts one.
#include "pairing/secret_service_keychain.h"

#include <libsecret/secret.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "generated/build_settings.h"
#include "pairing/identity.h"
#include "pairing/peer_store.h"
#include "tests/pairing/secret_service_test_bus.h"

namespace uvo {
namespace {

using namespace std::chrono_literals;
using test::service_owner_pid;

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

// Replaces this bus's keyring daemon by another on the same keyring,
// unlocked, as when the user's session restarts it.
void start_the_service(const char* how) {
  const unsigned before = service_owner_pid();
  const std::string command = std::string("echo | gnome-keyring-daemon ") + how +
                              " --unlock --components=secrets >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (unsigned now = service_owner_pid(); now == 0 || now == before; now = service_owner_pid()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no other keyring daemon took over";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void restart_the_service() {
  ASSERT_NE(service_owner_pid(), 0u);
  start_the_service("--replace");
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

// The schema that earlier versions stored their items with, through
// libsecret.
const SecretSchema* earlier_schema(SecretSchemaFlags flags) {
  static const std::string name = std::string(build::kAppIdentifier) + ".identity";
  static SecretSchema schemas[2];
  SecretSchema& schema = schemas[flags == SECRET_SCHEMA_NONE ? 0 : 1];
  schema.name = name.c_str();
  schema.flags = flags;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return &schema;
}

// Items that earlier versions stored are found, and the items stored now
// carry the attributes, the schema's name among them, that those versions gave
// them.
TEST(SecretServiceKeychain, ItemsKeepTheAttributesThatLibsecretGaveThem) {
  const Key32 earlier = generate_keypair().secret_key;
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(earlier.data()),
                                        earlier.size(), "application/octet-stream");
  GHashTable* attributes =
      secret_attributes_build(earlier_schema(SECRET_SCHEMA_DONT_MATCH_NAME), "service",
                              kKeychainService, "account", "static-private-key", nullptr);
  ASSERT_TRUE(secret_service_store_sync(nullptr, earlier_schema(SECRET_SCHEMA_DONT_MATCH_NAME),
                                        attributes, SECRET_COLLECTION_DEFAULT,
                                        "UVO device identity", value, nullptr, nullptr));
  g_hash_table_unref(attributes);
  secret_value_unref(value);
  SecretServiceKeychain keychain;
  auto found = keychain_load_secret(keychain);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, earlier);

  const Key32 kept = generate_keypair().secret_key;
  ASSERT_TRUE(keychain_store_secret(keychain, kept, KeychainItem::Kept));
  // A lookup that also matches the schema's name.
  GHashTable* kept_attributes =
      secret_attributes_build(earlier_schema(SECRET_SCHEMA_NONE), "service", kKeychainService,
                              "account", "static-private-key.kept", nullptr);
  SecretValue* read = secret_service_lookup_sync(nullptr, earlier_schema(SECRET_SCHEMA_NONE),
                                                 kept_attributes, nullptr, nullptr);
  g_hash_table_unref(kept_attributes);
  ASSERT_NE(read, nullptr);
  gsize length = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(read, &length));
  EXPECT_EQ(Bytes(bytes, bytes + length), Bytes(kept.begin(), kept.end()));
  secret_value_unref(read);
  ASSERT_TRUE(keychain_remove_secret(keychain, KeychainItem::Kept));
}

// Stops the keyring's daemon, then runs `call` with a deadline 2 s away: it
// must end by then, with GLib's text. The daemon's process id (0 when there
// was none), left stopped.
template <class Call>
pid_t time_out_on_the_stopped_keyring(SecretServiceKeychain& keychain, Call call) {
  const auto pid = static_cast<pid_t>(service_owner_pid());
  if (!test::stop_process(pid)) {
    ADD_FAILURE() << "no keyring daemon to stop";
    return 0;
  }
  auto done =
      test::timed_call(keychain, 30s, [&] { return call(std::chrono::steady_clock::now() + 2s); });
  EXPECT_FALSE(done.outcome);
  if (!done.outcome) {
    EXPECT_EQ(done.outcome.error(), "Timeout was reached");
  }
  EXPECT_LT(done.took, 3s);
  return pid;
}

// The keyring stops answering while a store is on its way: the store ends by
// its deadline, is not sent again, and the keyring carries it out once it
// goes on. The secret it replaced is gone then: a timed-out store may have
// happened.
TEST(SecretServiceKeychain, AStoreThatTimedOutIsCarriedOutWhenTheKeyringGoesOn) {
  SecretServiceKeychain keychain;
  const Key32 after = generate_keypair().secret_key;
  ASSERT_TRUE(keychain_store_secret(keychain, generate_keypair().secret_key));
  const pid_t pid = time_out_on_the_stopped_keyring(keychain, [&](KeychainDeadline deadline) {
    return keychain.store_item(KeychainItem::Identity, after, deadline);
  });
  ASSERT_NE(pid, 0);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  auto read = keychain_load_secret(keychain);
  ASSERT_TRUE(read && read->has_value()) << (read ? "absent" : read.error());
  EXPECT_EQ(**read, after);
}

// A keyring that hung and was killed: the call that waited on it ends by its
// deadline, and the keyring started in its place serves the next call.
TEST(SecretServiceKeychain, AKeyringThatHungAndWasKilledIsReplacedByTheNext) {
  SecretServiceKeychain keychain;
  const Key32 secret = generate_keypair().secret_key;
  ASSERT_TRUE(keychain_store_secret(keychain, secret));
  const pid_t pid = time_out_on_the_stopped_keyring(keychain, [&](KeychainDeadline deadline) {
    return keychain.load_item(KeychainItem::Identity, deadline);
  });
  ASSERT_NE(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (service_owner_pid() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(service_owner_pid(), 0u);
  start_the_service("");
  auto read = keychain_load_secret(keychain);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, secret);
}

// With its collection locked and no prompter to ask the user (none can show
// on this bus), the keyring's unlock prompt ends dismissed: neither a store
// nor a load is a success, and a load is not "absent".
TEST(SecretServiceKeychain, ALockedKeyringWithNoPrompterIsADismissalNotAnEmptyKeychain) {
  SecretServiceKeychain keychain;
  const Key32 secret = generate_keypair().secret_key;
  ASSERT_TRUE(keychain_store_secret(keychain, secret));
  ASSERT_TRUE(test::lock_default_collection());
  const std::string dismissed(kPromptDismissedText);
  auto stored = test::timed_call(keychain, 60s, [&] {
    return keychain_store_secret(keychain, generate_keypair().secret_key);
  });
  ASSERT_FALSE(stored.outcome);
  EXPECT_EQ(stored.outcome.error(), "keychain store: " + dismissed);
  EXPECT_LT(stored.took, 20s);
  auto loaded = test::timed_call(keychain, 60s, [&] { return keychain_load_secret(keychain); });
  ASSERT_FALSE(loaded.outcome);
  EXPECT_EQ(loaded.outcome.error(), "keychain load: " + dismissed);
  EXPECT_LT(loaded.took, 20s);

  // Unlocked again, for the tests after this one; the item is untouched.
  restart_the_service();
  auto read = keychain_load_secret(keychain);
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, secret);
}

}  // namespace
}  // namespace uvo
