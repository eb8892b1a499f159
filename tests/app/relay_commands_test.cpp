// The relay vault commands between two devices through the loopback relay.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64url.h"
#include "pairing/message_id.h"
#include "tests/app/relayed_devices.h"

namespace uvo::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Upper-cases byte by byte; the cast to unsigned char keeps bytes above 127 from reaching toupper
// as negative values. The tests use it to show that acks take upper-case hex ids while peer ids
// are matched exactly.
std::string upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Turns text into a JSON array of byte values, the form "vaultBytes" takes: "hi" becomes
// [104,105].
json bytes_of(const std::string& text) {
  return json(std::vector<std::uint8_t>(text.begin(), text.end()));
}

class RelayVault : public ::testing::Test {
 protected:
  // B sends to A. `extra` is merged over the defaults with update, so a test can replace "peerId"
  // or add "note". `command` switches to the direct send with the same arguments.
  Answer send_vault(const std::string& vault, json extra = json::object(),
                    const std::string& command = "relay_send_to_peer") {
    json args{{"peerId", devices.a_id}, {"vaultBytes", bytes_of(vault)}, {"filename", "a.vault"}};
    args.update(extra);
    return devices.b.call(command, args.dump());
  }
  json inbox() { return value_of(devices.a.call("relay_fetch_inbox")); }
  // Puts an envelope into A's mailbox at the relay as if B had delivered it, skipping B's
  // commands; returns the relay's hex id.
  std::string put_from_b(const std::string& envelope) {
    return put_envelope(devices.relay, devices.a_id, devices.b_id, envelope);
  }
  Answer ack(const json& ids) {
    return devices.a.call("relay_ack_envelopes", json{{"idsHex", ids}}.dump());
  }

  RelayedDevices devices;
};

TEST_F(RelayVault, SealedVaultTravelsAsItsSealedJson) {
  std::string sealed =
      value_of(devices.b.call("seal_vault_cmd",
                              R"({"innerVaultJson":"{\"v\":1}","sealPhrase":"two words"})"))
          .get<std::string>();
  // The clock readings taken around the send bound the timestamp that B writes into the payload.
  std::uint64_t before = now_millis();
  Answer sent = send_vault(sealed);
  std::uint64_t after = now_millis();
  ASSERT_TRUE(sent.ok) << sent.text;
  std::string id = json::parse(sent.text).get<std::string>();
  // Ids are 16 bytes written as 32 lowercase hex digits.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

  json waiting = mailbox(devices.relay, devices.a_id);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["id"], id);
  EXPECT_EQ(waiting[0]["from"], devices.b_id);
  std::string payload = mailbox_texts(devices.relay, devices.a_id)[0];
  std::uint64_t timestamp = json::parse(payload)["timestamp"].get<std::uint64_t>();
  EXPECT_GE(timestamp, before);
  EXPECT_LE(timestamp, after);
  // The relay holds the payload as compact JSON with its keys in sorted order and the vault
  // base64url-encoded. Only the timestamp had to be read back to build the expected text.
  EXPECT_EQ(payload,
            R"({"filename":"a.vault","note":null,"timestamp":)" + std::to_string(timestamp) +
                R"(,"type":"vault-transfer","vault_bytes_b64":")" + b64url_encode(sealed) + "\"}");

  // ordered_json keeps this key order, so the dump matches the inbox answer text exactly. The
  // inbox hands back the vault's own sealed JSON as "payload", not the envelope.
  ordered_json item{{"id", id},
                    {"from_hex", devices.b_id},
                    {"payload", sealed},
                    {"created_at", waiting[0]["created_at"].get<std::uint64_t>()}};
  EXPECT_EQ(devices.a.call("relay_fetch_inbox"), ok(ordered_json::array({item}).dump()));

  // The ack takes the id in upper case and answers with how many envelopes it removed.
  EXPECT_EQ(ack(json::array({upper(id)})), ok("1"));
  EXPECT_EQ(devices.a.call("relay_fetch_inbox"), ok("[]"));
}

TEST_F(RelayVault, NoteIsNullUnlessGiven) {
  struct Case {
    json extra;
    json note;
  } cases[] = {
      {json::object(), nullptr},
      {{{"note", nullptr}}, nullptr},
      {{{"note", "for you \"two\""}}, "for you \"two\""},
  };
  for (const Case& c : cases) {
    // Each send adds one envelope, so the last text is the one just sent.
    ASSERT_TRUE(send_vault("{}", c.extra).ok);
    std::vector<std::string> texts = mailbox_texts(devices.relay, devices.a_id);
    json payload = json::parse(texts.back());
    EXPECT_EQ(payload["note"], c.note) << c.extra;
    // There are always five keys, filename, note, timestamp, type and vault_bytes_b64, whether or
    // not a note was given.
    EXPECT_EQ(payload.size(), 5u);
  }
}

TEST_F(RelayVault, InboxListsOtherEnvelopesAsTheirText) {
  struct Case {
    std::string envelope;
    std::string payload;
  } cases[] = {
      {R"({"type":"vault-transfer","filename":"x"})",
       R"({"type":"vault-transfer","filename":"x"})"},
      {R"({"type":"vault-transfer","vault_bytes_b64":"a!b"})",
       R"({"type":"vault-transfer","vault_bytes_b64":"a!b"})"},
      {R"({"type":"vault-transfer","vault_bytes_b64":"aGk="})",
       R"({"type":"vault-transfer","vault_bytes_b64":"aGk="})"},
      {R"({"type":"vault-transfer","vault_bytes_b64":7})",
       R"({"type":"vault-transfer","vault_bytes_b64":7})"},
      {R"({"type":"vault-transfer","vault_bytes_b64":"aGk"})", "hi"},
      {"{\"type\":\"vault-transfer\",\"vault_bytes_b64\":\"" + b64url_encode("v\xC3(") + "\"}",
       "v\xEF\xBF\xBD("},
      {"not json \xFF at all", "not json \xEF\xBF\xBD at all"},
      {"[1,2]", "[1,2]"},
  };
  // Put straight into the relay, these envelopes skip B's encoding. Only a vault-transfer whose
  // vault_bytes_b64 is a string that decodes is listed as its decoded text ("aGk" gives "hi"). A
  // bad symbol, a padded "aGk=" or a number leaves the whole envelope text as the payload. Bytes
  // that are not valid UTF-8 come back as U+FFFD.
  for (const Case& c : cases)
    put_from_b(c.envelope);
  json items = inbox();
  // There is one item per envelope, in the order they were put.
  ASSERT_EQ(items.size(), std::size(cases));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["payload"], cases[i].payload) << cases[i].envelope;
    EXPECT_EQ(items[i]["from_hex"], devices.b_id);
  }
}

TEST_F(RelayVault, InboxListsAtMostFifty) {
  EXPECT_EQ(inbox(), json::array());
  std::vector<std::string> ids;
  // These are 51 envelopes, one more than the inbox lists; the fetch keeps the first 50 in put
  // order.
  for (int i = 0; i < 51; ++i)
    ids.push_back(put_from_b("envelope " + std::to_string(i)));
  json items = inbox();
  ASSERT_EQ(items.size(), 50u);
  for (std::size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(items[i]["id"], ids[i]);
}

TEST_F(RelayVault, AckRefusesBadIdsBeforeSendingAnything) {
  std::string id = put_from_b("kept");
  // A well-formed id that names no envelope.
  std::string good(32, 'a');
  // The length is checked first, then each pair of digits, reported by byte index: "z" is the 12th
  // digit, index 11, so it falls in byte 11 / 2 = 5. One bad id refuses the whole list, valid ids
  // with it.
  struct Case {
    json ids;
    std::string text;
  } cases[] = {
      {{std::string(31, 'a')}, "envelope id hex wrong length: 31"},
      {{std::string(33, 'a')}, "envelope id hex wrong length: 33"},
      {{"gg" + std::string(30, '0')}, "hex id byte 0: invalid digit found in string"},
      {{"00000000000z" + std::string(20, '0')}, "hex id byte 5: invalid digit found in string"},
      {{id, good, std::string(31, 'a')}, "envelope id hex wrong length: 31"},
  };
  // Every case is refused by A itself: the relay's request count must not move, and the one
  // waiting envelope stays.
  int requests = devices.relay.requests();
  for (const Case& c : cases)
    EXPECT_EQ(ack(c.ids), error(c.text)) << c.ids;
  EXPECT_EQ(devices.relay.requests(), requests);
  EXPECT_EQ(mailbox(devices.relay, devices.a_id).size(), 1u);

  // An empty list still goes to the relay as one request and acks nothing.
  EXPECT_EQ(ack(json::array()), ok("0"));
  EXPECT_EQ(devices.relay.requests(), requests + 1);
  // An unknown id is skipped without failing; only the waiting one counts.
  EXPECT_EQ(ack(json::array({good, id})), ok("1"));
}

// The largest envelope that the relay can hand back in one fetch is the
// largest one a delivery takes; one byte more is refused before connecting.
TEST_F(RelayVault, LargestFetchableVaultPassesAndOneMoreIsRefused) {
  // This is the payload with an empty vault and a 13-digit timestamp, 105 characters.
  const std::string overhead =
      R"({"filename":"a.vault","note":null,"timestamp":1234567890123,"type":"vault-transfer","vault_bytes_b64":""})";
  // With the limit of 65384, room is 65279. A vault of room / 4 * 3 = 48957 bytes encodes to 65276
  // characters, and the remaining room % 4 = 3 go into the filename, so the payload is exactly
  // 65384.
  const std::size_t room = 65384 - overhead.size();
  std::string vault(room / 4 * 3, 'v');
  std::string padding(room % 4, 'n');

  json extra{{"filename", "a.vault" + padding}};
  ASSERT_TRUE(send_vault(vault, extra).ok);
  std::vector<std::string> texts = mailbox_texts(devices.relay, devices.a_id);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].size(), 65384u);
  json items = inbox();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["payload"], vault);

  int requests = devices.relay.requests();
  // One more filename character makes 65385, which B refuses before any request reaches the relay.
  extra["filename"] = "a.vault" + padding + "n";
  EXPECT_EQ(send_vault(vault, extra),
            error("relay deliver: envelope too large: 65385 bytes (max 65384)"));
  EXPECT_EQ(devices.relay.requests(), requests);
}

// The direct send reads the peer as the relay send does, but for its text
// of an undecodable key.
TEST_F(RelayVault, PeerMustBeStoredWithAGoodKey) {
  // Both peers carry bad keys. "a!" holds '!', byte 33, which is not a base64url symbol. The other
  // key decodes to 31 bytes where 32 are needed.
  StoredPeer bad_symbol = make_peer("Bad", fresh_public_key());
  bad_symbol.static_pk = "a!";
  StoredPeer short_key = make_peer("Short", fresh_public_key());
  short_key.static_pk = b64url_encode(std::string(31, 'k'));
  add_peer(devices.b, bad_symbol);
  add_peer(devices.b, short_key);
  const std::string relay = "relay_send_to_peer";
  const std::string direct = "pairing_send_vault";
  // Peer ids are matched exactly, so A's id in upper case is unknown. Both commands refuse every
  // case without a request to the relay.
  struct Case {
    std::string command;
    std::string peer_id;
    std::string text;
  } cases[] = {
      {relay, "nobody", "unknown peer: nobody"},
      {relay, upper(devices.a_id), "unknown peer: " + upper(devices.a_id)},
      {relay, bad_symbol.id, "bad peer static_pk: Invalid symbol 33, offset 1."},
      {relay, short_key.id, "peer static_pk wrong length: 31"},
      {direct, "nobody", "unknown peer: nobody"},
      {direct, bad_symbol.id, "bad peer static_pk in store: Invalid symbol 33, offset 1."},
      {direct, short_key.id, "peer static_pk wrong length: 31"},
  };
  int requests = devices.relay.requests();
  for (const Case& c : cases)
    EXPECT_EQ(send_vault("{}", {{"peerId", c.peer_id}}, c.command), error(c.text)) << c.command;
  EXPECT_EQ(devices.relay.requests(), requests);
}

}  // namespace
}  // namespace uvo::testing
