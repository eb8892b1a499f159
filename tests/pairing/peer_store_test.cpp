/*
 * Covers the peer store's file format and merge rules. Fixtures are parsed with read_peer_store,
 * written back with save, and compared byte for byte with the committed files. Broken inputs are
 * checked only by how their error text starts. The save tests check the refused schema, folder
 * creation, file mode, the temporary file and a failed write. Other tests check how upsert_peer
 * and upsert_peers merge peers and how find_peer matches ids. The helpers load_fixture and peer
 * supply the stores and peers that the tests start from.
 */
#include "pairing/peer_store.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "base/json_text.h"
#include "pairing/memory_keychain.h"
#include "tests/support/store_test_support.h"

namespace uvo {
namespace {

using test::fixture;
using test::read_file;
using test::ScratchFolder;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A parse failure is recorded as a non-fatal expectation naming the file and its error. The helper
// then returns a default PeerStore, so the calling test keeps running and fails on its own checks.
PeerStore load_fixture(const std::string& name) {
  auto store = read_peer_store(fixture(name));
  EXPECT_TRUE(store) << name << ": " << store.error();
  return store ? std::move(*store) : PeerStore{};
}

// Only id, name and trust vary; the other fields are fixed. The aggregate order is id, name,
// device, static_pk, paired_at, last_seen_at, trust, last_addrs, the same order the upsert test
// reads back.
StoredPeer peer(std::string id, std::string name, Trust trust = Trust::Unverified) {
  return {std::move(id),
          std::move(name),
          "device",
          "pk",
          "2026-01-01T00:00:00.000000000Z",
          "2026-01-01T00:00:00.000000000Z",
          trust,
          {"10.0.0.1:1"}};
}

TEST(PeerStoreFile, LoadThenSaveGivesTheSameBytes) {
  // Byte equality means save reproduces the committed layout exactly, for a store with peers and
  // for an empty one. Any change to the writer's formatting fails here.
  for (const char* name : {"peers-two.json", "peers-empty.json"}) {
    // Each round gets a fresh folder, so the second save never finds the first round's file.
    ScratchFolder folder;
    ASSERT_TRUE(load_fixture(name).save(folder / "peers.json"));
    EXPECT_EQ(read_file(folder / "peers.json"), fixture(name)) << name;
  }
}

TEST(PeerStoreFile, ReadsUnicodeAndEscapes) {
  PeerStore store = load_fixture("peers-two.json");
  ASSERT_EQ(store.peers.size(), 2u);
  EXPECT_EQ(store.own_identity->name, "Zoë");
  EXPECT_EQ(store.peers[0].name, "Jürgen Groß");
  EXPECT_EQ(store.peers[0].trust, Trust::Verified);
  EXPECT_EQ(store.peers[1].name, "李小龍");
  // The tab, the quotes, the backslash and the \x01 control character must all come back unchanged
  // from their JSON escapes.
  EXPECT_EQ(store.peers[1].device, "tab\t\"quoted\" \\ \x01");
  EXPECT_TRUE(store.peers[1].last_addrs.empty());
  EXPECT_EQ(store.last_backup_at, "2026-03-05T09:00:00.000000000Z");
}

// An older store: keys in another order, keys that are no fields, a peer
// without trust, no backup time, and the secret still in the file.
TEST(PeerStoreFile, OlderStoreWithSecretIsReadForTheMigration) {
  PeerStore store = load_fixture("peers-legacy-secret.json");
  ASSERT_TRUE(store.own_identity);
  EXPECT_EQ(store.own_identity->secret, "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE");
  EXPECT_EQ(store.peers.at(0).trust, Trust::Unverified);
  EXPECT_FALSE(store.last_backup_at);

  // The record's own secret serves the key pair without the keychain.
  MemoryKeychain keychain;
  // keypair takes the key from the record's own secret. keychain.loads() staying at 0 shows that
  // the keychain was never read.
  auto pair = store.own_identity->keypair(keychain);
  ASSERT_TRUE(pair);
  Key32 ones;
  ones.fill(1);
  EXPECT_EQ(pair->secret_key, ones);
  EXPECT_EQ(keychain.loads(), 0);

  ScratchFolder folder;
  ASSERT_TRUE(store.save(folder / "peers.json"));
  // The written form is compared with its own committed fixture, so whatever save makes of the
  // older keys and the secret is pinned byte for byte.
  EXPECT_EQ(read_file(folder / "peers.json"), fixture("peers-legacy-secret.saved.json"));
}

TEST(PeerStoreFile, BrokenFilesFailWithTheReadersText) {
  // Each expected text is a prefix checked with StartsWith, so the tail may vary. In the
  // duplicate-id case that tail includes the column number.
  const std::pair<std::string, std::string> cases[] = {
      {"peers-broken-duplicate-id.json", "duplicate field `id` at line 2, column "},
      {"peers-broken-missing-version.json", "missing field `version` at line 1, column 66"},
      {"peers-broken-trust.json",
       "unknown variant `trusted`, expected `verified` or `unverified` at line 1"},
      {"peers-broken-truncated.json",
       "parse error at line 8, column 25: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {"peers-broken-identity-null-name.json", "invalid type: null, expected a string"},
      {"peers-broken-secret-missing-public.json", "missing field `public`"},
  };
  for (const auto& [name, error] : cases) {
    auto store = read_peer_store(fixture(name));
    ASSERT_FALSE(store) << name;
    EXPECT_THAT(store.error(), StartsWith(error)) << name;
  }
}

// What a file holds is quoted whole while it is short; beyond 256
// characters it is cut at a character and ends with "…", so that a huge
// value cannot make a huge error text.
TEST(PeerStoreFile, QuotedPartsOfErrorTextsAreCutWhenLong) {
  // The limit counts characters, not bytes. 255 'a' plus "é" is 256 characters (257 bytes) and is
  // shown whole. With "éé" it is 257 characters, so the text is cut after the first "é" and "…" is
  // added. The 1 MiB case keeps 256 'z'.
  const std::string a255(255, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"trusted", "trusted"},
      {a255 + "é", a255 + "é"},
      {a255 + "éé", a255 + "é…"},
      {std::string(1 << 20, 'z'), std::string(256, 'z') + "…"},
  };
  for (const auto& [quoted, shown] : cases) {
    // Every required field is present and valid except trust, so the only error is the unknown
    // variant. json_string quotes and escapes the value.
    const std::string file =
        R"({"schema": "s", "version": "v", "peers": [{"id": "i", "name": "n", )"
        R"("device": "d", "static_pk": "k", "paired_at": "p", )"
        R"("last_seen_at": "l", "last_addrs": [], "trust": )" +
        json_string(quoted) + "}]}";
    auto store = read_peer_store(file);
    ASSERT_FALSE(store);
    EXPECT_THAT(store.error(), StartsWith("unknown variant `" + shown +
                                          "`, expected `verified` or `unverified` at line 1"))
        << shown;

    // check_schema builds its text on a separate path, and the same cut must apply there.
    PeerStore other = PeerStore::empty();
    other.schema = quoted;
    EXPECT_EQ(other.check_schema().error().text(),
              "unsupported store schema: " + shown + " (expected UVO-PEER-STORE-V1)")
        << shown;
  }
}

TEST(PeerStoreFile, EmptyTextFailsAtTheEndOfInput) {
  auto store = read_peer_store("");
  ASSERT_FALSE(store);
  EXPECT_THAT(store.error(), HasSubstr("unexpected end of input"));
}

TEST(PeerStoreFile, MissingAndNullOptionalsAreAbsent) {
  // A store without own_identity or last_backup_at still parses, and both come back as empty
  // optionals. Leaving out peers is an error.
  auto store = read_peer_store(R"({"schema": "s", "version": "v", "peers": []})");
  ASSERT_TRUE(store) << store.error();
  EXPECT_FALSE(store->own_identity);
  EXPECT_FALSE(store->last_backup_at);
  auto required = read_peer_store(R"({"schema": "s", "version": "v"})");
  ASSERT_FALSE(required);
  EXPECT_THAT(required.error(), StartsWith("missing field `peers`"));
}

TEST(PeerStoreFile, SameIdTwiceReadsBothAndActsOnTheFirst) {
  PeerStore store = load_fixture("peers-same-id-twice.json");
  ASSERT_EQ(store.peers.size(), 2u);
  const std::string id = store.peers[0].id;
  // Both entries with the same id are kept on read. find_peer returns the first of them.
  EXPECT_EQ(store.find_peer(id), &store.peers[0]);
  StoredPeer update = peer(id, "new");
  update.last_addrs = {"third"};
  // Only the first matching entry is updated, so the second entry keeps its "second" address.
  store.upsert_peer(update);
  EXPECT_EQ(store.peers[0].last_addrs, std::vector<std::string>{"third"});
  EXPECT_EQ(store.peers[1].last_addrs, std::vector<std::string>{"second"});
}

TEST(PeerStoreSave, RefusesAnotherSchemaBeforeTouchingTheDisk) {
  ScratchFolder folder;
  PeerStore store = PeerStore::empty();
  store.schema = "UVO-PEER-STORE-V2";
  // The target folder "new" does not exist yet. Its absence afterwards shows the schema is checked
  // before any folder is made.
  auto saved = store.save(folder / "new/peers.json");
  ASSERT_FALSE(saved);
  // display() adds the "internal bug: " prefix to the check_schema text.
  EXPECT_EQ(saved.error().display(),
            "internal bug: unsupported store schema: UVO-PEER-STORE-V2 (expected "
            "UVO-PEER-STORE-V1)");
  EXPECT_FALSE(std::filesystem::exists(folder / "new"));
}

TEST(PeerStoreSave, CreatesTheFolderAndWritesPrivately) {
  ScratchFolder folder;
  // None of the nested folders exist yet; save has to create them.
  const auto path = folder / "data/uvo/peers.json";
  ASSERT_TRUE(PeerStore::empty().save(path));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so the mode must be exactly owner
  // read/write and nothing else.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // The temporary file that save writes through (peers.json.tmp, as the next test shows) must be
  // gone afterwards, leaving one entry in the folder.
  EXPECT_FALSE(std::filesystem::exists(folder / "data/uvo/peers.json.tmp"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "data/uvo"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(PeerStoreSave, FailedWriteIsIoAndKeepsTheOldFile) {
  ScratchFolder folder;
  const auto path = folder / "peers.json";
  ASSERT_TRUE(load_fixture("peers-two.json").save(path));
  // A folder in the way of the temporary file cannot be removed by the save.
  std::filesystem::create_directory(folder / "peers.json.tmp");
  // A directory sits at the temporary path, so the write fails with an io error carrying the
  // system's text. The existing peers.json keeps the bytes it had before.
  auto saved = PeerStore::empty().save(path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), PairingError::io("Is a directory"));
  EXPECT_EQ(read_file(path), fixture("peers-two.json"));
}

TEST(PeerStoreSave, TextThatIsNotUtf8CannotBeEncoded) {
  PeerStore store = PeerStore::empty();
  // "\xff" is not valid UTF-8, so encoding the store fails at save time with a "store encode: "
  // prefix.
  store.peers.push_back(peer("id", "\xff"));
  ScratchFolder folder;
  auto saved = store.save(folder / "peers.json");
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().text(), StartsWith("store encode: "));
}

TEST(PeerStoreUpsert, UpdatesInPlaceKeepingTrustAndFirstPairing) {
  PeerStore store = PeerStore::empty();
  store.upsert_peer(peer("a", "Ann", Trust::Verified));
  store.upsert_peer(peer("b", "Bob"));
  StoredPeer again{"a",
                   "Annie",
                   "tablet",
                   "pk2",
                   "2030-01-01T00:00:00.000000000Z",
                   "2030-01-02T00:00:00.000000000Z",
                   Trust::Unverified,
                   {}};
  // This update has the id of an existing peer. Name, device, key, last_seen_at and addresses are
  // replaced, the addresses even by an empty list. The stored paired_at and trust are kept, so the
  // peer stays Verified although the update says Unverified.
  store.upsert_peer(again);
  ASSERT_EQ(store.peers.size(), 2u);
  const StoredPeer& a = store.peers[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.name, "Annie");
  EXPECT_EQ(a.device, "tablet");
  EXPECT_EQ(a.static_pk, "pk2");
  EXPECT_EQ(a.paired_at, "2026-01-01T00:00:00.000000000Z");
  EXPECT_EQ(a.last_seen_at, "2030-01-02T00:00:00.000000000Z");
  EXPECT_EQ(a.trust, Trust::Verified);
  EXPECT_TRUE(a.last_addrs.empty());
  EXPECT_EQ(store.peers[1].name, "Bob");
}

// Merging a list gives what upserting its peers one by one gives: the same
// order, the first of two stored peers with one id updated, a peer that the
// list names twice appended once and then updated.
TEST(PeerStoreUpsert, AListMergesAsItsPeersOneByOne) {
  // Every third version is Verified, and paired_at changes with the version. A merge that
  // mishandles trust or paired_at therefore differs from the one-by-one result.
  auto numbered = [](int id, int version) {
    StoredPeer p = peer("id" + std::to_string(id), "v" + std::to_string(version),
                        version % 3 == 0 ? Trust::Verified : Trust::Unverified);
    p.paired_at = "paired " + std::to_string(version);
    p.last_addrs = {std::to_string(version)};
    return p;
  };
  // Ids from a small range, so that both lists repeat ids among themselves.
  std::mt19937 random(16);
  for (int round = 0; round < 20; ++round) {
    PeerStore stored = PeerStore::empty();
    std::vector<StoredPeer> incoming;
    int stored_count = static_cast<int>(random() % 40);
    int incoming_count = static_cast<int>(random() % 40);
    for (int i = 0; i < stored_count; ++i)
      stored.peers.push_back(numbered(static_cast<int>(random() % 30), i));
    for (int i = 0; i < incoming_count; ++i)
      incoming.push_back(numbered(static_cast<int>(random() % 30), 100 + i));
    // The copy is taken before either merge. The equality check then compares every peer, in
    // order, between the two paths.
    PeerStore one_by_one = stored;
    for (const StoredPeer& p : incoming)
      one_by_one.upsert_peer(p);
    stored.upsert_peers(incoming);
    EXPECT_EQ(stored, one_by_one) << "round " << round;
  }
}

// Matching is byte exact: no case folding and no trimming.
TEST(PeerStoreFind, MatchesBytesExactly) {
  PeerStore store = PeerStore::empty();
  store.upsert_peer(peer("ab", "Ann"));
  EXPECT_NE(store.find_peer("ab"), nullptr);
  EXPECT_EQ(store.find_peer("AB"), nullptr);
  EXPECT_EQ(store.find_peer("ab "), nullptr);
}

}  // namespace
}  // namespace uvo
