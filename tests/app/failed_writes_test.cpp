// Each command that changes a store, with the store's write made to fail and
// then allowed: the answer, what the device shows and what the next launch
// reads back agree, and a retry does what a first attempt would have done.
// Then the cases where the keychain and the store come apart: a crash
// between their writes, and a failed write after the keychain's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/store_access.h"
#include "base/hex.h"
#include "pairing/backup_payload.h"
#include "pairing/identity.h"
#include "tests/app/command_fixture.h"

namespace uvo::testing {
namespace {

using nlohmann::json;

constexpr const char* kPassphrase = "correct horse battery staple";
const Answer kWriteFailed = error("io: Is a directory");

std::string peer_args(const std::string& id) {
  return json{{"peerId", id}}.dump();
}

std::string import_args(const std::string& envelope) {
  return json{{"envelopeJson", envelope}, {"passphrase", kPassphrase}}.dump();
}

// What the device shows of the peer store: the identity every handshake
// uses, the peers and the backup status. The identity comes from memory: the
// command that shows it writes the store too.
struct Shown {
  std::string own_public_key;
  Answer peers;
  Answer backup_status;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown) {
  return out << shown.own_public_key << "\n" << shown.peers << "\n" << shown.backup_status;
}

Shown shown_by(Device& device) {
  auto store = snapshot_peer_store(*device.peer_state());
  return {store && store->own_identity ? store->own_identity->public_key : "",
          device.call("pairing_peers_list"), device.call("identity_backup_status")};
}

// A device with an identity and two peers, stored.
class StoredDevice : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    peers = {make_peer("first", fresh_public_key()), make_peer("second", fresh_public_key())};
    store_peers();
    ASSERT_TRUE(call("pairing_own_public_hex").ok);
  }

  void store_peers() {
    ASSERT_TRUE(change_peer_store(*device.peer_state(), [&](PeerStore& store) -> Result<void> {
      store.peers = peers;
      return {};
    }));
  }

  // Shown before the restart, then after it; the two must agree.
  Shown shown_across_a_restart() {
    Shown before = shown_by(device);
    EXPECT_TRUE(device.restart().ok());
    Shown after = shown_by(device);
    EXPECT_EQ(after, before);
    return after;
  }

  std::vector<StoredPeer> peers;
};

TEST_F(StoredDevice, AFailedChangeOfAPeerIsNotKept) {
  struct Case {
    const char* command;
    const char* shown_after;  // a text the list holds once the change is made, or lacks
    bool holds;
  };
  const Case cases[] = {
      {"pairing_unpair", "second", false},
      {"pairing_verify_peer", "\"verified\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Shown unchanged = shown_by(device);
    {
      BlockedWrites blocked(device, "peers.json");
      EXPECT_EQ(call(c.command, peer_args(peers[1].id)), kWriteFailed);
      EXPECT_EQ(shown_across_a_restart(), unchanged);
    }
    EXPECT_EQ(call(c.command, peer_args(peers[1].id)), ok("null"));
    Shown changed = shown_across_a_restart();
    EXPECT_EQ(changed.peers.text.find(c.shown_after) != std::string::npos, c.holds);
    store_peers();  // as they were, for the next case
  }
}

// A saved backup counts as one only when the time of it is stored too; the
// file itself is saved either way.
TEST_F(StoredDevice, ABackupWhoseTimeCannotBeStoredLeavesTheStatusAsItWas) {
  ScratchFolder files;
  Answer envelope = call("export_identity_backup", json{{"passphrase", kPassphrase}}.dump());
  ASSERT_TRUE(envelope.ok);
  const std::string save_args =
      json{{"payload", {{"filename", "backup.json"}, {"text", json::parse(envelope.text)}}}}.dump();
  device.host().set_save_script({DialogScript::Mode::Path, (files / "backup.json").string()});
  const Shown never = shown_by(device);
  EXPECT_NE(never.backup_status.text.find("\"has_never_backed_up\":true"), std::string::npos);
  {
    BlockedWrites blocked(device, "peers.json");
    EXPECT_TRUE(call("save_vault_file", save_args).ok);
    EXPECT_TRUE(std::filesystem::exists(files / "backup.json"));
    EXPECT_EQ(shown_across_a_restart(), never);
  }
  device.host().set_save_script({DialogScript::Mode::Path, (files / "backup.json").string()});
  EXPECT_TRUE(call("save_vault_file", save_args).ok);
  EXPECT_NE(shown_across_a_restart().backup_status.text.find("\"has_never_backed_up\":false"),
            std::string::npos);
}

// Another device's identity with one peer, and its backup.
struct OtherIdentity {
  OtherIdentity() {
    EXPECT_TRUE(device.start().ok());
    hex = device.call("pairing_own_public_hex").text;
    EXPECT_TRUE(change_peer_store(*device.peer_state(), [](PeerStore& store) -> Result<void> {
      store.peers.push_back(make_peer("third", fresh_public_key()));
      return {};
    }));
    Answer exported =
        device.call("export_identity_backup", json{{"passphrase", kPassphrase}}.dump());
    EXPECT_TRUE(exported.ok);
    backup = json::parse(exported.text).get<std::string>();
    public_key = snapshot_peer_store(*device.peer_state())->own_identity->public_key;
  }
  Device device;
  std::string hex;         // its own_public_hex answer
  std::string public_key;  // as peers.json writes it
  std::string backup;
};

// The text of each file without a name that this process holds open in the
// folder.
std::vector<std::string> unnamed_files_in(const std::filesystem::path& folder) {
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(folder.string() + "/#") && target.ends_with("(deleted)"))
      texts.push_back(read_file(entry.path()));
  }
  return texts;
}

// The import's store write fails after the keychain took the backup's secret:
// the previous secret goes back, so the device still speaks as itself.
TEST_F(StoredDevice, AnImportWhoseStoreCannotBeWrittenLeavesTheIdentityAsItWas) {
  OtherIdentity other;
  const Answer own_key = call("pairing_own_public_hex");
  const Shown before = shown_by(device);
  {
    BlockedWrites blocked(device, "peers.json");
    EXPECT_EQ(call("import_identity_backup", import_args(other.backup)), kWriteFailed);
    EXPECT_EQ(shown_across_a_restart(), before);
  }
  // Its key pair still reads whole: the keychain holds the old secret again.
  EXPECT_EQ(call("pairing_own_public_hex"), own_key);
  ASSERT_TRUE(call("import_identity_backup", import_args(other.backup)).ok);
  Shown restored = shown_across_a_restart();
  EXPECT_EQ(restored.own_public_key, other.public_key);
  EXPECT_NE(restored.peers.text.find("third"), std::string::npos);
}

// When the previous secret cannot go back either, it is still kept in the
// keychain: the next use of the identity puts it back, with no backup.
TEST_F(StoredDevice, AnImportWhoseOldSecretCannotGoBackMendsAtTheNextUse) {
  OtherIdentity other;
  const Answer own_key = call("pairing_own_public_hex");
  BlockedWrites blocked(device, "peers.json");
  // The kept copy, the backup's secret, then the way back.
  int stores = 0;
  device.before_keychain_stores([&]() -> Result<void> {
    if (++stores == 3)
      return fail(std::string("the keyring is locked"));
    return {};
  });
  EXPECT_EQ(call("import_identity_backup", import_args(other.backup)),
            error("io: Is a directory; putting the previous secret back failed: keychain store: "
                  "the keyring is locked; it is kept in the keychain and goes back at the next "
                  "use"));
  device.before_keychain_stores(nullptr);
  ASSERT_TRUE(device.restart().ok());
  EXPECT_EQ(call("pairing_own_public_hex"), own_key);
  EXPECT_FALSE(device.keychain().item(KeychainItem::Kept));
  blocked.lift();
  ASSERT_TRUE(call("import_identity_backup", import_args(other.backup)).ok);
  EXPECT_EQ(call("pairing_own_public_hex").text, other.hex);
  EXPECT_FALSE(device.keychain().item(KeychainItem::Kept));
}

// By the time the keychain takes the backup's secret, the store's new file
// is written whole: only its rename is left to come after, and the secret it
// replaces is kept in the keychain until then.
TEST_F(StoredDevice, AnImportStagesTheStoreAndKeepsTheOldSecretBeforeTheKeychainTakesTheNew) {
  OtherIdentity other;
  const auto old_secret = device.keychain().item();
  std::vector<std::string> staged;
  std::optional<Bytes> kept_meanwhile;
  device.before_keychain_stores([&]() -> Result<void> {
    staged = unnamed_files_in(device.data_dir());
    kept_meanwhile = device.keychain().item(KeychainItem::Kept);
    return {};
  });
  ASSERT_TRUE(call("import_identity_backup", import_args(other.backup)).ok);
  ASSERT_EQ(staged.size(), 1u) << "the new store was not written before the keychain";
  EXPECT_NE(staged[0].find(other.public_key), std::string::npos);
  EXPECT_EQ(staged[0], read_file(device.peers_path()));
  EXPECT_EQ(kept_meanwhile, old_secret);
  EXPECT_FALSE(device.keychain().item(KeychainItem::Kept))
      << "kept after the store named the new key";
}

// What a crash between the import's keychain write and the store's rename
// leaves, and what a keychain store does that timed out and was carried out
// after the app gave up: the old store, the backup's secret in the keychain,
// the old secret kept. The next launch speaks as the device did before,
// without the backup.
TEST_F(StoredDevice, ATornKeychainAndStoreMendAtTheNextStart) {
  OtherIdentity other;
  const Answer own_key = call("pairing_own_public_hex");
  const Shown before = shown_by(device);
  device.keychain().fail_next_store(
      {"Timeout was reached", KeychainItem::Identity, MemoryKeychain::Outcome::DoneAnyway});
  EXPECT_EQ(call("import_identity_backup", import_args(other.backup)),
            error("keychain store: Timeout was reached"));
  ASSERT_TRUE(device.keychain().item(KeychainItem::Kept));
  ASSERT_TRUE(device.restart().ok());
  EXPECT_EQ(call("pairing_own_public_hex"), own_key);
  EXPECT_EQ(shown_by(device), before);
  EXPECT_FALSE(device.keychain().item(KeychainItem::Kept));
  EXPECT_TRUE(call("export_identity_backup", json{{"passphrase", kPassphrase}}.dump()).ok);
}

// Without a kept secret that belongs (a keychain torn by another program, or
// by an older version of this one), the device names the mismatch instead of
// failing each handshake, and importing again mends it.
TEST_F(StoredDevice, ATornPairWithoutAKeptSecretIsNamedAndAnImportMendsIt) {
  OtherIdentity crashed;
  auto secret = crashed.device.keychain().item();
  ASSERT_TRUE(secret);
  device.keychain().set_item(*secret);
  ASSERT_TRUE(device.restart().ok());
  const Answer named = error("internal bug: " + std::string(kKeychainMismatchText));
  EXPECT_EQ(call("pairing_own_public_hex"), named);
  EXPECT_EQ(call("export_identity_backup", json{{"passphrase", kPassphrase}}.dump()), named);
  ASSERT_TRUE(call("import_identity_backup", import_args(crashed.backup)).ok);
  EXPECT_EQ(call("pairing_own_public_hex").text, crashed.hex);
}

}  // namespace
}  // namespace uvo::testing
