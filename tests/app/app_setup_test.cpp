#include "app_setup.h"

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "hex.h"
#include "store_access.h"

namespace uvo::testing {
namespace {

std::string older_store_with_secret(const KeyPair& pair) {
  return "{\n  \"schema\": \"UVO-PEER-STORE-V1\",\n  \"version\": \"0.28.0\",\n"
         "  \"own_identity\": {\n    \"public\": \"" +
         b64url_encode(pair.public_key) + "\",\n    \"secret\": \"" +
         b64url_encode(pair.secret_key) +
         "\",\n    \"name\": \"Ada\",\n    \"device\": \"desk\",\n"
         "    \"created_at\": \"2025-05-06T07:08:09.000000000Z\"\n  },\n"
         "  \"peers\": [],\n  \"last_backup_at\": null\n}";
}

Bytes key_bytes(const Key32& key) {
  return Bytes(key.begin(), key.end());
}

TEST(AppSetup, FirstLaunchMakesEmptyStoresAndWritesNothing) {
  Device device;
  ASSERT_TRUE(device.start().ok());
  ASSERT_NE(device.peer_state(), nullptr);
  ASSERT_NE(device.chat_state(), nullptr);
  EXPECT_EQ(*snapshot_peer_store(*device.peer_state()), PeerStore::empty());
  EXPECT_EQ(*snapshot_chat_store(*device.chat_state()), ChatStore::empty());
  EXPECT_TRUE(std::filesystem::is_empty(device.data_dir()));
  EXPECT_EQ(device.host().window_calls(), 2);  // shown, then focused
  EXPECT_EQ(device.keychain().loads() + device.keychain().stores(), 0);
}

TEST(AppSetup, DamagedPeerStoreEndsStartUpAndStaysAsItWas) {
  struct Case {
    std::string content;
    std::string error_start;
  };
  const Case cases[] = {
      {"", "peer store init: internal bug: store decode: "},
      {"{\"schema\": \"UVO-PEER-STORE-V1\", \"version\"",
       "peer store init: internal bug: store decode: "},
      {"{\"schema\":\"UVO-PEER-STORE-V1\",\"schema\":\"x\",\"version\":\"1\",\"peers\":[]}",
       "peer store init: internal bug: store decode: duplicate field `schema`"},
      {"{\"schema\":\"UVO-PEER-STORE-V2\",\"version\":\"9\",\"peers\":[]}",
       "peer store init: internal bug: unsupported store schema: UVO-PEER-STORE-V2 (expected "
       "UVO-PEER-STORE-V1)"},
  };
  for (const Case& c : cases) {
    Device device;
    write_file(device.peers_path(), c.content);
    auto started = device.start();
    ASSERT_FALSE(started.ok()) << c.content;
    EXPECT_EQ(started.error().rfind(c.error_start, 0), 0u) << started.error();
    EXPECT_EQ(read_file(device.peers_path()), c.content);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(device.data_dir()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(device.peer_state(), nullptr);
  }
}

TEST(AppSetup, UnreadablePeerStoreIsAnIoError) {
  Device device;
  std::filesystem::create_directories(device.peers_path());
  auto started = device.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "peer store init: io: Is a directory");
}

TEST(AppSetup, DataDirectoryUnavailable) {
  Device device;
  device.host().set_data_dir_failure("no home folder");
  EXPECT_EQ(device.start().error(), "app_data_dir: no home folder");
}

TEST(AppSetup, ChatStoreFailures) {
  struct Case {
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"{\"schema\":\"uvo-chat-v1\",\"conversations\":{}}",
       "chat store init: unsupported chat schema: uvo-chat-v1 (expected UVO-CHAT-V1)"},
      {"{\"conversations\":{}}", "chat store init: chat store decode: missing field `schema`"},
  };
  for (const Case& c : cases) {
    Device device;
    write_file(device.data_dir() / "chat-messages.json", c.content);
    auto started = device.start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().rfind(c.error, 0), 0u) << started.error();
    EXPECT_EQ(read_file(device.data_dir() / "chat-messages.json"), c.content);
    EXPECT_NE(device.peer_state(), nullptr);  // registered before the chat store failed
  }
}

TEST(AppSetup, SecretOfAnOlderStoreMovesIntoTheKeychain) {
  Device device;
  KeyPair pair = generate_keypair();
  write_file(device.peers_path(), older_store_with_secret(pair));
  EXPECT_EQ(files_containing(device.data_dir(), b64url_encode(pair.secret_key)).size(), 1u);
  ASSERT_TRUE(device.start().ok());
  EXPECT_EQ(device.keychain().item(), key_bytes(pair.secret_key));
  auto expected = read_peer_store(older_store_with_secret(pair));
  expected->own_identity->secret.clear();
  EXPECT_EQ(read_file(device.peers_path()), *encode_peer_store(*expected));
  EXPECT_TRUE(device.leaked_secret_files().empty());
  // The key pair now comes from the keychain.
  EXPECT_EQ(device.call("pairing_own_public_hex"), ok("\"" + to_hex(pair.public_key) + "\""));
}

TEST(AppSetup, RefusingKeychainLeavesTheOlderStoreAlone) {
  Device device;
  KeyPair pair = generate_keypair();
  std::string content = older_store_with_secret(pair);
  write_file(device.peers_path(), content);
  device.keychain().fail_next_store("keychain is locked");
  ASSERT_TRUE(device.start().ok());
  EXPECT_EQ(read_file(device.peers_path()), content);
  EXPECT_FALSE(device.keychain().item().has_value());
}

TEST(AppSetup, MalformedSecretIsLeftForLater) {
  Device device;
  KeyPair pair = generate_keypair();
  std::string content = older_store_with_secret(pair);
  std::string secret = b64url_encode(pair.secret_key);
  content.replace(content.find(secret), secret.size(), "AAAA");  // three bytes
  write_file(device.peers_path(), content);
  ASSERT_TRUE(device.start().ok());
  EXPECT_EQ(read_file(device.peers_path()), content);
  EXPECT_EQ(device.keychain().stores(), 0);
}

TEST(AppSetup, EmptySecretNeedsNoKeychainAndNoWrite) {
  Device device;
  PeerStore store = PeerStore::empty();
  store.own_identity = OwnIdentity{b64url_encode(fresh_public_key()), "", "", "", "x"};
  std::string content = *encode_peer_store(store);
  write_file(device.peers_path(), content);
  auto before = std::filesystem::last_write_time(device.peers_path());
  ASSERT_TRUE(device.start().ok());
  EXPECT_EQ(device.keychain().loads() + device.keychain().stores(), 0);
  EXPECT_EQ(std::filesystem::last_write_time(device.peers_path()), before);
  EXPECT_EQ(read_file(device.peers_path()), content);
}

TEST(AppSetup, MigrationHappensBeforeADamagedChatStoreEndsStartUp) {
  Device device;
  KeyPair pair = generate_keypair();
  write_file(device.peers_path(), older_store_with_secret(pair));
  write_file(device.data_dir() / "chat-messages.json", "[");
  auto started = device.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().rfind("chat store init: chat store decode: ", 0), 0u);
  EXPECT_EQ(device.keychain().item(), key_bytes(pair.secret_key));
  EXPECT_TRUE(device.leaked_secret_files().empty());
}

}  // namespace
}  // namespace uvo::testing
