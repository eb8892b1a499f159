/*
 * Tests the pairing peer commands through the fixture's `call`: listing peers, unpairing,
 * verifying, the device's own public key hex and safety numbers. Each fixture test starts from a
 * saved store holding two peers, Alice and Bob. Alice is unverified. Bob is verified and has no
 * addresses. Tests check the JSON answer, then the store file or the in-memory state. Some tests
 * edit the in-memory store under its lock to reach cases a saved file would not hold, such as odd
 * texts or malformed keys. The last cross-device test uses two separate devices to compare safety
 * numbers from both sides.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/store_access.h"
#include "base/hex.h"
#include "tests/app/command_fixture.h"

namespace uvo::testing {
namespace {

using nlohmann::json;

class PeerCommands : public CommandTest {
 protected:
  // Builds the store file the device reads; if the save fails, the ASSERT ends this setup and
  // marks the test failed.
  void prepare() override {
    PeerStore store = PeerStore::empty();
    alice = make_peer("Alice", fresh_public_key());
    bob = make_peer("Bob", fresh_public_key());
    // Bob differs from Alice in trust and in having an empty address list, so the list test covers
    // both trust texts and an empty `peer_addrs` array.
    bob.trust = Trust::Verified;
    bob.last_addrs = {};
    store.peers = {alice, bob};
    ASSERT_TRUE(store.save(device.peers_path()).ok());
  }
  // The `{"peerId": id}` argument text that every id-taking command here expects.
  std::string id_args(const std::string& id) { return json{{"peerId", id}}.dump(); }
  // The store file's current bytes, used to show whether a command rewrote it.
  std::string file() { return read_file(device.peers_path()); }

  // Copies of the peers as saved; their ids are compared against what the commands return.
  StoredPeer alice;
  StoredPeer bob;
};

// Entries follow the order of `store.peers`, Alice then Bob, and each entry's keys come in a fixed
// order, so the whole answer can be compared as one string.
TEST_F(PeerCommands, ListsSummariesInStoreOrder) {
  json expected = json::array();
  EXPECT_EQ(call("pairing_peers_list"),
            ok("[{\"id\":\"" + alice.id +
               "\",\"peer_name\":\"Alice\",\"peer_device\":\"Alice's laptop\",\"trust\":"
               "\"unverified\",\"peer_addrs\":[\"192.168.1.20:41000\"],\"last_seen_at\":"
               "\"2026-01-02T03:04:05.000000000Z\"},{\"id\":\"" +
               bob.id +
               "\",\"peer_name\":\"Bob\",\"peer_device\":\"Bob's laptop\",\"trust\":"
               "\"verified\",\"peer_addrs\":[],\"last_seen_at\":\"2026-01-02T03:04:05."
               "000000000Z\"}]"));
}

// Texts that need escapes, or are not even UTF-8, come out as a JSON tree
// of the summaries would write them.
TEST_F(PeerCommands, ListEscapesTextsAsTheJsonWriterDoes) {
  // The four texts cover a quote and a backslash, control characters, multibyte UTF-8 and bytes
  // that are not valid UTF-8.
  const std::string texts[] = {"q\"uote\\back", "tab\tnl\n\x01\x1f", "Zoë 李 👋", "bad \xc3(\xff"};
  {
    // The peers go straight into the in-memory store, not the file; the block releases the lock
    // before the command runs.
    auto guard = device.peer_state()->store.lock();
    for (const std::string& text : texts) {
      StoredPeer peer = make_peer(text, fresh_public_key());
      peer.device = text;
      peer.last_seen_at = text;
      peer.last_addrs = {text, "10.0.0.1:1"};
      (**guard).peers.push_back(peer);
    }
  }
  // ordered_json keeps keys in insertion order to match the answer; the `replace` handler writes
  // invalid UTF-8 as a replacement character instead of throwing, and `false` keeps non-ASCII text
  // unescaped.
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  // Built from a snapshot, so the expected list holds Alice, Bob and the four added peers in store
  // order.
  PeerStore stored = *snapshot_peer_store(*device.peer_state());
  for (const StoredPeer& peer : stored.peers)
    expected.push_back({{"id", peer.id},
                        {"peer_name", peer.name},
                        {"peer_device", peer.device},
                        {"trust", peer.trust == Trust::Verified ? "verified" : "unverified"},
                        {"peer_addrs", peer.last_addrs},
                        {"last_seen_at", peer.last_seen_at}});
  EXPECT_EQ(call("pairing_peers_list"),
            ok(expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// With no peers the answer is an empty array, not null.
TEST_F(PeerCommands, EmptyListIsAnEmptyArray) {
  {
    auto guard = device.peer_state()->store.lock();
    (**guard).peers.clear();
  }
  EXPECT_EQ(call("pairing_peers_list"), ok("[]"));
}

// Ids match exactly: Alice's id in upper case, "nobody" and the empty string are all unknown, and
// each failure quotes the id it got. An unchanged modification time, besides unchanged bytes,
// shows the file was not even rewritten with the same content.
TEST_F(PeerCommands, UnknownIdChangesNothing) {
  std::string before = file();
  auto written = std::filesystem::last_write_time(device.peers_path());
  std::string upper = alice.id;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(c));
  for (const std::string& id : {upper, std::string("nobody"), std::string()}) {
    EXPECT_EQ(call("pairing_unpair", id_args(id)), error("peer not found: " + id));
    EXPECT_EQ(call("pairing_verify_peer", id_args(id)), error("peer not found: " + id));
  }
  EXPECT_EQ(file(), before);
  EXPECT_EQ(std::filesystem::last_write_time(device.peers_path()), written);
}

// Verifying answers null and is written to the file at once; verifying an already verified peer
// answers null again.
TEST_F(PeerCommands, VerifyAndUnpairWriteTheStore) {
  EXPECT_EQ(call("pairing_verify_peer", id_args(alice.id)), ok("null"));
  EXPECT_EQ(read_peer_store(file())->peers[0].trust, Trust::Verified);
  EXPECT_EQ(call("pairing_verify_peer", id_args(alice.id)), ok("null"));  // already verified

  // The snapshot is a copy, so it still holds two peers after unpair.
  PeerStore before = *snapshot_peer_store(*device.peer_state());
  EXPECT_EQ(call("pairing_unpair", id_args(alice.id)), ok("null"));
  EXPECT_EQ(before.peers.size(), 2u);  // an earlier copy does not follow
  auto stored = read_peer_store(file());
  ASSERT_EQ(stored->peers.size(), 1u);
  EXPECT_EQ(stored->peers[0].id, bob.id);
  // The list command sees the removal as well as the file.
  EXPECT_EQ(json::parse(call("pairing_peers_list").text).size(), 1u);
}

// Unpair removes the peer but leaves the chat store's conversation under that peer's id.
TEST_F(PeerCommands, UnpairKeepsTheConversation) {
  ASSERT_TRUE(record_incoming_chat(*device.chat_state(), alice.id, "m1", "hi", 1).ok());
  EXPECT_EQ(call("pairing_unpair", id_args(alice.id)), ok("null"));
  EXPECT_NE(snapshot_chat_store(*device.chat_state())->conversation(alice.id), nullptr);
}

// The first call creates the identity. The answer is 64 lowercase hex characters, that is 32
// bytes. The saved identity has empty name, device and secret fields. A second call gives the same
// answer and does not store the key in the keychain again.
TEST_F(PeerCommands, OwnPublicHexMakesTheIdentityOnce) {
  Answer first = call("pairing_own_public_hex");
  ASSERT_TRUE(first.ok);
  std::string hex = json::parse(first.text);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto stored = read_peer_store(file());
  ASSERT_TRUE(stored->own_identity.has_value());
  EXPECT_EQ(stored->own_identity->name, "");
  EXPECT_EQ(stored->own_identity->device, "");
  EXPECT_EQ(stored->own_identity->secret, "");
  EXPECT_EQ(call("pairing_own_public_hex"), first);
  EXPECT_EQ(device.keychain().stores(), 1);
}

// A refused keychain store fails the command with a "keychain store: " prefix and leaves no
// identity in memory.
TEST_F(PeerCommands, OwnPublicHexWhenTheKeychainRefuses) {
  device.keychain().fail_next_store("no secret service");
  EXPECT_EQ(call("pairing_own_public_hex"), error("keychain store: no secret service"));
  EXPECT_FALSE(snapshot_peer_store(*device.peer_state())->own_identity.has_value());
}

// A safety number is 35 characters with spaces at 5, 11, 17, 23 and 29: six groups of five
// separated by single spaces, 6×5+5 = 35.
TEST_F(PeerCommands, SafetyNumber) {
  Answer unknown = call("pairing_safety_number", id_args("ab"));
  EXPECT_EQ(unknown, error("unknown peer: ab"));
  // The identity was made and saved before the lookup.
  EXPECT_TRUE(read_peer_store(file())->own_identity.has_value());

  Answer number = call("pairing_safety_number", id_args(alice.id));
  ASSERT_TRUE(number.ok) << number.text;
  std::string text = json::parse(number.text);
  EXPECT_EQ(text.size(), 35u);
  for (std::size_t i : {5, 11, 17, 23, 29})
    EXPECT_EQ(text[i], ' ');
}

// The two error texts separate a key that decodes to the wrong length from one that does not
// decode at all.
TEST_F(PeerCommands, SafetyNumberOfABadStoredKey) {
  {
    auto guard = device.peer_state()->store.lock();
    (**guard).peers[0].static_pk = "AAAA";
    (**guard).peers[1].static_pk = "A=";
  }
  EXPECT_EQ(call("pairing_safety_number", id_args(alice.id)), error("peer static_pk not 32 bytes"));
  Answer bad = call("pairing_safety_number", id_args(bob.id));
  EXPECT_EQ(bad.text.rfind("bad peer static_pk: ", 0), 0u) << bad.text;
}

// Each device stores the other's public key as a peer and looks it up by the hex of that key.
// Equal answers show the number does not depend on which side computes it.
TEST(PeerCommandsAcrossDevices, BothSidesShowTheSameSafetyNumber) {
  Device one;
  Device two;
  ASSERT_TRUE(one.start().ok());
  ASSERT_TRUE(two.start().ok());
  // Creates and saves this device's identity if needed, and returns its key pair.
  auto key_of = [](Device& device) {
    auto pair = ensure_identity_saved(*device.peer_state(), device.keychain());
    return pair->public_key;
  };
  Key32 one_key = key_of(one);
  Key32 two_key = key_of(two);
  auto pair_with = [](Device& device, const Key32& other) {
    auto guard = device.peer_state()->store.lock();
    (**guard).upsert_peer(make_peer("other", other));
  };
  pair_with(one, two_key);
  pair_with(two, one_key);
  Answer a = one.call("pairing_safety_number", json{{"peerId", to_hex(two_key)}}.dump());
  Answer b = two.call("pairing_safety_number", json{{"peerId", to_hex(one_key)}}.dump());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a, b);
}

// Argument checks come before any other work: a missing key, an integer and a null each fail,
// naming both the key and the command. The unchanged file shows the safety-number call did not
// create an identity.
TEST_F(PeerCommands, MissingOrMistypedPeerIdIsRefusedFirst) {
  std::string before = file();
  EXPECT_EQ(call("pairing_unpair", "{}"),
            error("invalid args `peerId` for command `pairing_unpair`: command pairing_unpair "
                  "missing required key peerId"));
  EXPECT_EQ(call("pairing_verify_peer", R"({"peerId":7})"),
            error("invalid args `peerId` for command `pairing_verify_peer`: invalid type: "
                  "integer `7`, expected a string"));
  EXPECT_EQ(call("pairing_safety_number", R"({"peerId":null})"),
            error("invalid args `peerId` for command `pairing_safety_number`: invalid type: "
                  "null, expected a string"));
  EXPECT_EQ(file(), before);  // not even an identity was made
}

}  // namespace
}  // namespace uvo::testing
