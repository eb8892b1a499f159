/*
 * Tests how BackupPayload is written to and read from text. A sample payload with non-ASCII names
 * must serialize to an exact compact string and read back equal. The reader must accept members in
 * any order, unknown members, any schema text and a positional array form. Each refused input must
 * give a set error text that payload_parse_error files as an Internal fault. The decrypt failure
 * has fixed user-facing text.
 */
#include "pairing/backup_payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace uvo {
namespace {

using ::testing::StartsWith;

// Lets the tests pass text literals: the span views the string's own bytes as uint8_t, so `text`
// must outlive the call.
Result<BackupPayload> read(std::string_view text) {
  return BackupPayload::deserialize(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Non-ASCII names ("Zoë", "Jürgen") make the round trip carry multi-byte UTF-8 through both
// serialize and deserialize.
BackupPayload sample() {
  BackupPayload payload;
  payload.schema = "UVO-PEER-STORE-V1";
  payload.own_identity = {"pub", "sec", "Zoë", "laptop", "2026-01-01T00:00:00.000000000Z"};
  payload.peers.push_back({"id1", "Jürgen", "phone", "pk", "t1", "t2", Trust::Verified, {"a:1"}});
  return payload;
}

// The exact output of sample().serialize(): no whitespace, members in declaration order,
// public_key written as "public", and Trust::Verified as "verified".
constexpr std::string_view kSampleText =
    R"({"schema":"UVO-PEER-STORE-V1","own_identity":{"public":"pub","secret":"sec",)"
    R"("name":"Zoë","device":"laptop","created_at":"2026-01-01T00:00:00.000000000Z"},)"
    R"("peers":[{"id":"id1","name":"Jürgen","device":"phone","static_pk":"pk",)"
    R"("paired_at":"t1","last_seen_at":"t2","trust":"verified","last_addrs":["a:1"]}]})";

TEST(BackupPayload, SerializesCompactlyInMemberOrderAndReadsBack) {
  auto text = sample().serialize();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kSampleText);
  auto payload = read(*text);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(*payload, sample());
}

// Both texts describe the same payload. The array form is positional: schema, identity, peers.
// Neither text has "secret", and it reads back as an empty string, so that member is optional.
TEST(BackupPayload, AcceptsOtherOrderExtraMembersAnySchemaAndTheArrayForm) {
  const std::string_view texts[] = {
      R"({"note": {"x": 1}, "peers": [], "own_identity": {"public": "p", "name": "n",)"
      R"( "device": "d", "created_at": "c"}, "schema": "anything"})",
      R"(["anything", {"public": "p", "name": "n", "device": "d", "created_at": "c"}, []])",
  };
  for (std::string_view text : texts) {
    auto payload = read(text);
    ASSERT_TRUE(payload) << text << ": " << payload.error();
    EXPECT_EQ(payload->schema, "anything");
    EXPECT_EQ(payload->own_identity.public_key, "p");
    EXPECT_EQ(payload->own_identity.secret, "");
    EXPECT_TRUE(payload->peers.empty());
  }
}

// Each expected text is matched only as a prefix, so anything the reader appends after it does not
// break the test.
TEST(BackupPayload, RefusalsCarryTheReadersText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"schema": "s", "own_identity": null, "peers": []})",
       "payload parse: invalid type: null, expected an own_identity object"},
      {R"({"schema": "s", "peers": []})", "payload parse: missing field `own_identity`"},
      {R"({"schema": "s", "schema": "t"})", "payload parse: duplicate field `schema`"},
      {R"(["s", {"public": "p", "name": "n", "device": "d", "created_at": "c"}])",
       "payload parse: invalid length 2, expected an array of 3 elements"},
      {R"("just a text")", "payload parse: invalid type: a string, expected a backup payload"},
      {"\x01\x02", "payload parse: parse error at line 1, column 1"},
  };
  for (const auto& [text, error] : cases) {
    auto payload = read(text);
    // Every refusal, whatever its cause, must come out as PairingError::Kind::Internal once passed
    // through payload_parse_error.
    ASSERT_FALSE(payload) << text;
    EXPECT_THAT(payload_parse_error(payload.error()).text(), StartsWith(error)) << text;
    EXPECT_EQ(payload_parse_error(payload.error()).kind(), PairingError::Kind::Internal);
  }
}

TEST(BackupPayload, DecryptFailureText) {
  EXPECT_EQ(backup_decrypt_error().display(), "wrong passphrase or corrupted backup");
}

}  // namespace
}  // namespace uvo
