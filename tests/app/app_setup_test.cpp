#include "app/app_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/store_access.h"
#include "base/base64url.h"
#include "base/hex.h"
#include "tests/app/command_fixture.h"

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

// Start-up on the device, or nothing when it did not end in time. A start-up
// that waits on a named pipe is then freed by opening the pipe's writing end.
std::optional<Result<void>> start_in_time(Device& device, const std::filesystem::path& pipe) {
  auto started = std::async(std::launch::async, [&] { return device.start(); });
  if (started.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
    return started.get();
  int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0)
    ::close(writer);
  started.wait();
  return std::nullopt;
}

// A store file that is not a regular file, or larger than any store, ends
// start-up before it is read, and stays as it was; a named pipe does not
// hold start-up.
TEST(AppSetup, StoreFilesThatAreNoStoresEndStartUp) {
  enum class Kind { Pipe, DevZero, Huge };
  struct Case {
    const char* file;
    Kind kind;
    std::string error;
  };
  const Case cases[] = {
      {"peers.json", Kind::Pipe, "peer store init: io: not a regular file"},
      {"peers.json", Kind::DevZero, "peer store init: io: not a regular file"},
      {"peers.json", Kind::Huge, "peer store init: io: File too large"},
      {"chat-messages.json", Kind::Pipe, "chat store init: chat store read: not a regular file"},
      {"chat-messages.json", Kind::DevZero, "chat store init: chat store read: not a regular file"},
      {"chat-messages.json", Kind::Huge, "chat store init: chat store read: File too large"},
  };
  bool pipes_refused = false;
  for (const Case& c : cases) {
    Device device;
    auto path = device.data_dir() / c.file;
    // Only with pipes refused is it safe to offer a device that never ends.
    if (c.kind == Kind::DevZero && !pipes_refused)
      continue;
    if (c.kind == Kind::Pipe) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (c.kind == Kind::DevZero) {
      std::filesystem::create_symlink("/dev/zero", path);
    } else {
      write_file(path, "");
      std::filesystem::resize_file(path, (std::uintmax_t{1} << 30) + 1);  // sparse: no disk used
    }
    auto started = start_in_time(device, path);
    ASSERT_TRUE(started.has_value()) << c.file << ": start-up waited on the pipe";
    ASSERT_FALSE(started->ok()) << c.file;
    EXPECT_EQ(started->error(), c.error);
    pipes_refused = pipes_refused || (c.kind == Kind::Pipe && started->error() == c.error);
    // Nothing was written: the file is what it was, and it is alone.
    auto status = std::filesystem::symlink_status(path);
    EXPECT_EQ(status.type(), c.kind == Kind::Pipe      ? std::filesystem::file_type::fifo
                             : c.kind == Kind::DevZero ? std::filesystem::file_type::symlink
                                                       : std::filesystem::file_type::regular);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(device.data_dir()),
                            std::filesystem::directory_iterator()),
              1);
  }
  EXPECT_TRUE(pipes_refused);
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
      {"{\"schema\":\"" + std::string(300, 'S') + "\",\"conversations\":{}}",
       "chat store init: unsupported chat schema: " + std::string(256, 'S') +
           "\xE2\x80\xA6 (expected UVO-CHAT-V1)"},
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

// The files a crash can leave: a half-written temporary file beside a store,
// or (through a disk that lost the data of a rename) an empty store. A stale
// temporary file is never read and goes with the next write of its store;
// an empty store ends start-up and nothing is overwritten, not even from a
// whole temporary copy.
TEST(AppSetup, StoresLeftByACrash) {
  const std::string good_peers = *encode_peer_store(PeerStore::empty());
  const std::string good_chats = *encode_chat_store(ChatStore::empty());
  struct Case {
    std::map<std::string, std::string> files;
    std::string error;  // empty when start-up succeeds
  };
  const Case cases[] = {
      {{{"peers.json", good_peers}, {"peers.json.tmp", good_peers.substr(0, 20)}}, ""},
      {{{"chat-messages.json.tmp", "{\n  \"schema\""}}, ""},
      {{{"peers.json", ""}, {"peers.json.tmp", good_peers}},
       "peer store init: internal bug: store decode: parse error at line 1, column 1"},
      {{{"peers.json", good_peers},
        {"chat-messages.json", ""},
        {"chat-messages.json.tmp", good_chats}},
       "chat store init: chat store decode: parse error at line 1, column 1"},
  };
  for (const Case& c : cases) {
    Device device;
    for (const auto& [name, content] : c.files)
      write_file(device.data_dir() / name, content);
    auto started = device.start();
    if (!c.error.empty()) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error().rfind(c.error, 0), 0u) << started.error();
    } else {
      ASSERT_TRUE(started.ok()) << started.error();
      EXPECT_EQ(*snapshot_peer_store(*device.peer_state()), PeerStore::empty());
      EXPECT_EQ(*snapshot_chat_store(*device.chat_state()), ChatStore::empty());
    }
    for (const auto& [name, content] : c.files)
      EXPECT_EQ(read_file(device.data_dir() / name), content) << name;
    if (!started.ok())
      continue;
    // The next write of the peer store takes the place of its stale copy.
    ASSERT_TRUE(device.call("pairing_own_public_hex").ok);
    EXPECT_FALSE(std::filesystem::exists(device.data_dir() / "peers.json.tmp"));
    EXPECT_TRUE(read_peer_store(read_file(device.peers_path()))->own_identity.has_value());
  }
}

// A send ends with the process that made it: a message that was still
// "sending" when the app stopped shows as "failed", for the user to send
// again. Nothing else changes.
TEST(AppSetup, AMessageStillSendingShowsAsFailed) {
  const std::string peer(64, 'a');
  ChatStore left = ChatStore::empty();
  const std::pair<const char*, const char*> messages[] = {
      {"outgoing", "sending"}, {"outgoing", "sent"},      {"outgoing", "failed"},
      {"incoming", "sending"}, {"incoming", "delivered"}, {"outgoing", "sending"},
  };
  for (const auto& [direction, status] : messages)
    left.append(peer, ChatMessage{.id = std::to_string(left.conversations[peer].size()),
                                  .direction = direction,
                                  .text = "t",
                                  .timestamp = 1,
                                  .status = status});
  Device device;
  write_file(device.data_dir() / "chat-messages.json", *encode_chat_store(left));
  ASSERT_TRUE(device.start().ok());
  nlohmann::json history = nlohmann::json::parse(
      device.call("chat_get_history", nlohmann::json{{"peerId", peer}}.dump()).text);
  std::vector<std::string> statuses;
  for (const auto& message : history)
    statuses.push_back(message["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"failed", "sent", "failed", "sending", "delivered",
                                                "failed"}));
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

// The keychain took the secret but peers.json could not be written: the
// secret is gone from memory at once and leaves the file at the first write
// that can be made, although the commands that follow change nothing.
TEST(AppSetup, ASecretWhoseMigrationWriteFailedLeavesTheFileAtTheNextWrite) {
  Device device;
  KeyPair pair = generate_keypair();
  write_file(device.peers_path(), older_store_with_secret(pair));
  const std::string own_key = "\"" + to_hex(pair.public_key) + "\"";
  BlockedWrites blocked(device, "peers.json");
  ASSERT_TRUE(device.start().ok());
  EXPECT_EQ(device.keychain().item(), key_bytes(pair.secret_key));
  EXPECT_TRUE(snapshot_peer_store(*device.peer_state())->own_identity->secret.empty());
  // A command that changes nothing answers on a disk that takes no write.
  EXPECT_EQ(device.call("pairing_own_public_hex"), ok(own_key));
  EXPECT_EQ(read_file(device.peers_path()), older_store_with_secret(pair));
  blocked.lift();
  EXPECT_EQ(device.call("pairing_own_public_hex"), ok(own_key));
  EXPECT_TRUE(device.leaked_secret_files().empty());
  EXPECT_TRUE(device.holds_only_the_stored_identity());
  ASSERT_TRUE(device.restart().ok());
  EXPECT_EQ(device.call("pairing_own_public_hex"), ok(own_key));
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

// The start-up text of a damaged older store names the place of the fault,
// never the secret the parser read just before it.
TEST(AppSetup, DamagedStoreErrorShowsNoSecret) {
  KeyPair pair = generate_keypair();
  const std::string secret = b64url_encode(pair.secret_key);
  // Inside the secret's string, just after it, or the file cut off in it.
  const std::pair<std::string, bool> damages[] = {
      {"\x01", true}, {"\\q", true}, {"\" x", false}, {"", false}};
  for (const auto& [damage, inside] : damages) {
    Device device;
    std::string content = older_store_with_secret(pair);
    std::size_t end = content.find(secret) + secret.size();
    std::string rest = damage.empty() ? "" : content.substr(inside ? end : end + 1);
    content = content.substr(0, end) + damage + rest;
    write_file(device.peers_path(), content);
    auto started = device.start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().rfind("peer store init: internal bug: store decode: parse error", 0),
              0u)
        << started.error();
    EXPECT_EQ(started.error().find(secret.substr(0, 4)), std::string::npos) << started.error();
    EXPECT_EQ(read_file(device.peers_path()), content);
  }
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
