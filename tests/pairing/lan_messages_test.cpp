/*
 * Pins the wire form of UvoMessage. Encoding must write exact bytes. Decoding must accept a set of
 * lenient forms and reject each bad input with a fixed error text, and every variant must survive
 * an encode and decode round trip. The one-line debug form and its short form must match set
 * strings. decoded() folds success and failure into one string, so a single table of cases covers
 * both outcomes. The short form is checked against shorten_quoted applied to the full debug form,
 * so the two must keep agreeing.
 */
#include "pairing/lan_messages.h"

#include <gtest/gtest.h>

#include "base/quoted_text.h"
#include "tests/support/cbor_test_util.h"
#include "tests/support/cbor_tree.h"
#include "tests/support/lan_test_util.h"

namespace uvo {
namespace {

using namespace test::items;
using cbor::Value;
using test::unhex;

// Fixes the filename to "v.json", so the cases differ only in bytes, note and timestamp.
VaultTransfer vault(Bytes bytes, std::optional<std::string> note, std::uint64_t timestamp) {
  return {"v.json", std::move(bytes), std::move(note), timestamp};
}

TEST(LanMessageEncode, WritesTheExactBytes) {
  // Expected bytes are written in hex, grouped by item for reading. Both sides pass through
  // to_hex, so a mismatch prints as hex.
  const std::pair<UvoMessage, const char*> cases[] = {
      {Ping{}, "a1 64 74797065 67 70696e672d7631"},
      {Pong{}, "a1 64 74797065 67 706f6e672d7631"},
      {Identity{"A", "B"},
       "a3 64 74797065 6b 6964656e746974792d7631 64 6e616d65 6141 66 646576696365 6142"},
      {vault({1, 2}, std::nullopt, 5),
       "a5 64 74797065 71 7661756c742d7472616e736665722d7631 68 66696c656e616d65"
       " 66 762e6a736f6e 6b 7661756c745f6279746573 42 0102 64 6e6f7465 f6"
       " 69 74696d657374616d70 05"},
      {vault({}, "hi", 1700000000000),
       "a5 64 74797065 71 7661756c742d7472616e736665722d7631 68 66696c656e616d65"
       " 66 762e6a736f6e 6b 7661756c745f6279746573 40 64 6e6f7465 62 6869"
       " 69 74696d657374616d70 1b 0000018bcfe56800"},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(to_hex(test::encode(message)), to_hex(unhex(expected))) << test::fmt_debug(message);
  }
  // A Ping encodes to 14 bytes; the link tests build fragments around this size.
  EXPECT_EQ(test::encode(UvoMessage(Ping{})).size(), 14u);
}

struct DecodeCase {
  const char* name;
  Bytes input;
  std::string expected;  // fmt_debug of the message, or the error text
};

Bytes enc(const Value& v) {
  return cbor::encode(v);
}

// If a message is expected but decoding fails, the case still fails, because the error text cannot
// equal a debug form.
std::string decoded(const Bytes& input) {
  auto m = UvoMessage::decode(input);
  return m ? test::fmt_debug(*m) : m.error();
}

// The tail of every unknown-variant error, listing the four accepted tags in this order.
const std::string kUnknownTail =
    "`, expected one of `vault-transfer-v1`, `identity-v1`, `ping-v1`, `pong-v1`";

// Accepted forms include keys in any order with unknown keys skipped, fields given by position,
// byte strings where text is expected and the reverse, integer arrays for bytes, an array form in
// field order, and indefinite lengths. Refusals cover a duplicate field (whether named or given by
// position), wrong kinds, out-of-range integers, tags in front of values, and tag values over
// 4,096 bytes or of indefinite length.
std::vector<DecodeCase> decode_cases() {
  Value type_vt = T("vault-transfer-v1");
  // Puts the vault-transfer type first, then the extra entries in the order given, so cases can
  // leave out or misshape single fields.
  auto vt_map = [&](std::vector<cbor::MapEntry> extra) {
    std::vector<cbor::MapEntry> e = {{T("type"), type_vt}};
    e.insert(e.end(), extra.begin(), extra.end());
    return enc(M(e));
  };
  // Each 0x81 opens a one-element array, and the final 0 fills the innermost one. After the map
  // header and its entries, the first array sits at offset 16, so offsets 16 to 271 hold levels 2
  // to 257, with the map as level 1. That is why the expected error names offset 271.
  Bytes deep(257, 0x81);
  deep.push_back(0);
  // The null is encoded as one byte and comes last, so the pop on the next line removes exactly
  // it.
  Bytes deep_in_ping = enc(M({{T("type"), T("ping-v1")}, {T("x"), Null()}}));
  deep_in_ping.pop_back();  // replace the null by 257 nested arrays
  deep_in_ping.insert(deep_in_ping.end(), deep.begin(), deep.end());
  Bytes trailing = test::encode(UvoMessage(Pong{}));
  // Three extra bytes after a complete Pong; decoding stops after the first item and must not read
  // them.
  trailing.insert(trailing.end(), {0xff, 0x00, 0x13});
  return {
      {"identity, device before type, one more key",
       enc(M({{T("device"), T("laptop")},
              {T("type"), T("identity-v1")},
              {T("x"), U(1)},
              {T("name"), T("Ann")}})),
       "Identity { name: \"Ann\", device: \"laptop\" }"},
      {"vault transfer without note",
       vt_map({{T("filename"), T("f")}, {T("vault_bytes"), B("\x01")}, {T("timestamp"), U(9)}}),
       "VaultTransfer { filename: \"f\", vault_bytes: [1], note: None, timestamp: 9 }"},
      {"vault transfer without timestamp",
       vt_map({{T("filename"), T("f")}, {T("vault_bytes"), B("")}}), "missing field `timestamp`"},
      {"vault bytes as an array of integers",
       vt_map({{T("filename"), T("f")},
               {T("vault_bytes"), A({U(1), U(2), U(3)})},
               {T("timestamp"), U(0)}}),
       "VaultTransfer { filename: \"f\", vault_bytes: [1, 2, 3], note: None, timestamp: 0 }"},
      {"vault bytes as text, note undefined, keys by position",
       vt_map({{U(3), U(7)}, {U(1), T("AB")}, {U(2), Value::undefined()}, {U(0), B("g")}}),
       "VaultTransfer { filename: \"g\", vault_bytes: [65, 66], note: None, timestamp: 7 }"},
      {"note as UTF-8 bytes",
       vt_map({{T("filename"), T("f")},
               {T("vault_bytes"), B("")},
               {T("note"), B("n\xc3\xa9")},
               {T("timestamp"), U(0)}}),
       "VaultTransfer { filename: \"f\", vault_bytes: [], note: Some(\"n\xc3\xa9\"), timestamp: 0 "
       "}"},
      {"unknown tag", enc(M({{T("type"), T("identity-v2")}})),
       "unknown variant `identity-v2" + kUnknownTail},
      {"unknown tag as bytes, not UTF-8", enc(M({{T("type"), B("ping\xff")}})),
       "unknown variant `ping\xEF\xBF\xBD" + kUnknownTail},
      {"type key and value as byte strings", enc(M({{B("type"), B("pong-v1")}})), "Pong"},
      {"tags in front of the tag are skipped",
       enc(M({{T("type"), T("ping-v1").tagged(24).tagged(55799)}})), "Ping"},
      {"tag value of another kind", enc(M({{T("type"), U(2)}})),
       "invalid type: integer `2`, expected str or bytes"},
      {"tag value longer than 4,096 bytes", enc(M({{T("type"), T(std::string(4097, 'p'))}})),
       "invalid type: string, expected str or bytes"},
      {"indefinite tag value", unhex("a1 6474797065 7f 6470696e67 632d7631 ff"),
       "invalid type: string \"ping-v1\", expected str or bytes"},
      {"second type", enc(M({{T("type"), T("ping-v1")}, {T("type"), T("ping-v1")}})),
       "duplicate field `type`"},
      {"no type", enc(M({{T("name"), T("a")}})), "missing field `type`"},
      {"empty array", enc(A({})), "missing field `type`"},
      {"a tag in front of the message", enc(M({{T("type"), T("ping-v1")}}).tagged(55799)),
       "invalid type: tag, expected internally tagged enum UvoMessage"},
      {"not a map", enc(T("ping-v1")),
       "invalid type: string \"ping-v1\", expected internally tagged enum UvoMessage"},
      {"array form", enc(A({type_vt, T("f"), B("\x02"), T("n"), U(4)})),
       "VaultTransfer { filename: \"f\", vault_bytes: [2], note: Some(\"n\"), timestamp: 4 }"},
      {"array form is positional", enc(A({type_vt, T("f"), B("\x02"), U(4)})),
       "invalid type: integer `4`, expected a string"},
      {"array form without timestamp", enc(A({type_vt, T("f"), B("\x02"), Null()})),
       "invalid length 3, expected struct variant UvoMessage::VaultTransfer with 4 elements"},
      {"array form too long", enc(A({type_vt, T("f"), B(""), Null(), U(4), U(5)})),
       "invalid length 5, expected 4 elements in sequence"},
      {"identity array short", enc(A({T("identity-v1"), T("a")})),
       "invalid length 1, expected struct variant UvoMessage::Identity with 2 elements"},
      {"identity array long", enc(A({T("identity-v1"), T("a"), T("b"), T("c")})),
       "invalid length 3, expected 2 elements in sequence"},
      {"identity array", enc(A({T("identity-v1"), T("a"), B("b")})),
       "Identity { name: \"a\", device: \"b\" }"},
      {"ping ignores other entries",
       enc(M({{Value::float64(1.5), A({})}, {T("type"), T("ping-v1")}, {I(-1), Null()}})), "Ping"},
      {"ping array with more", enc(A({T("ping-v1"), U(1)})),
       "invalid length 1, expected 0 elements in sequence"},
      {"pong array", enc(A({T("pong-v1")})), "Pong"},
      {"unknown position and name skipped",
       enc(M({{T("type"), T("identity-v1")},
              {U(2), T("x")},
              {B("zz"), M({})},
              {T("name"), T("a")},
              {T("device"), T("b")}})),
       "Identity { name: \"a\", device: \"b\" }"},
      {"key of another kind", enc(M({{T("type"), T("identity-v1")}, {I(-1), T("x")}})),
       "invalid type: integer `-1`, expected field identifier"},
      {"boolean key", enc(M({{T("type"), T("identity-v1")}, {Value::boolean(true), T("x")}})),
       "invalid type: boolean `true`, expected field identifier"},
      {"field by name and by position",
       enc(M({{T("type"), T("identity-v1")}, {T("name"), T("a")}, {U(0), T("b")}})),
       "duplicate field `name`"},
      {"identity without device", enc(M({{T("type"), T("identity-v1")}, {T("name"), T("a")}})),
       "missing field `device`"},
      {"name of the wrong kind", enc(M({{T("type"), T("identity-v1")}, {T("name"), U(3)}})),
       "invalid type: integer `3`, expected a string"},
      {"name as bytes that are not UTF-8",
       enc(M({{T("type"), T("identity-v1")}, {T("name"), B("\xc3")}})),
       "invalid value: byte array, expected a string"},
      {"tag in front of a field value",
       enc(M({{T("type"), T("identity-v1")}, {T("name"), T("a").tagged(32)}})),
       "invalid type: tag, expected a string"},
      {"negative timestamp", vt_map({{T("timestamp"), I(-1)}}),
       "invalid value: integer `-1`, expected u64"},
      {"timestamp as text", vt_map({{T("timestamp"), T("5")}}),
       "invalid type: string \"5\", expected u64"},
      {"vault byte over 255", vt_map({{T("vault_bytes"), A({U(256)})}}),
       "invalid value: integer `256`, expected u8"},
      {"note of the wrong kind", vt_map({{T("note"), U(1)}}),
       "invalid type: integer `1`, expected a string"},
      {"indefinite map", unhex("bf 6474797065 6b6964656e746974792d7631 00 6161 01 6162 ff"),
       "Identity { name: \"a\", device: \"b\" }"},
      {"bytes after the message are ignored", trailing, "Pong"},
      {"nesting deeper than 256 levels in an ignored entry", deep_in_ping,
       "nesting deeper than 256 levels at offset 271"},
      {"empty input", {}, "unexpected end of input at offset 0"},
      {"truncated", unhex("a1 6474797065 67 70696e67"),
       "length 7 exceeds the 4 bytes left at offset 6"},
  };
}

TEST(LanMessageDecode, AcceptsTheLenientFormsAndFailsWithTheirTexts) {
  // Each failure prints the case name, so one bad case does not hide the others.
  for (const auto& c : decode_cases()) {
    EXPECT_EQ(decoded(c.input), c.expected) << c.name;
  }
}

TEST(LanMessageDecode, RoundTripsEveryVariant) {
  // The 70000 bytes, UINT64_MAX, a multi-byte name and an empty device exercise length and integer
  // extremes through encode and decode.
  const UvoMessage messages[] = {Ping{}, Pong{}, Identity{"Ann \xe2\x9c\x93", ""},
                                 vault(Bytes(70000, 0xab), "note", UINT64_MAX),
                                 vault({}, std::nullopt, 0)};
  for (const UvoMessage& m : messages) {
    auto back = UvoMessage::decode(test::encode(m));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, m);
  }
}

TEST(LanMessageDebug, WritesOneLine) {
  const std::pair<UvoMessage, std::string> cases[] = {
      {Ping{}, "Ping"},
      {Pong{}, "Pong"},
      {Identity{"A \"q\" \\", "l\n\t\x01"},
       "Identity { name: \"A \\\"q\\\" \\\\\", device: \"l\\n\\t\\u{1}\" }"},
      {VaultTransfer{"f", {1, 2}, std::nullopt, 5},
       "VaultTransfer { filename: \"f\", vault_bytes: [1, 2], note: None, timestamp: 5 }"},
      {VaultTransfer{"f", {}, "x", 0},
       "VaultTransfer { filename: \"f\", vault_bytes: [], note: Some(\"x\"), timestamp: 0 }"},
  };
  for (const auto& [message, expected] : cases)
    EXPECT_EQ(test::fmt_debug(message), expected);
}

// What an error text quotes of a message: its debug form, whole up to 256
// characters, else cut at a character. Cuts fall inside long texts, long
// byte lists, escapes and multi-byte characters.
TEST(LanMessageDebug, TheShortFormIsTheDebugFormShortened) {
  auto repeat = [](const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
      out += piece;
    return out;
  };
  // The 1 MiB bytes and the 1 MiB filename push the cut far from the end. Runs of quotes,
  // three-byte characters and control bytes make the escaped form longer than the input, so the
  // cut lands inside an escape or a character.
  const UvoMessage cases[] = {
      Ping{},
      Pong{},
      Identity{"Ann", "laptop"},
      VaultTransfer{"f", {1, 2}, std::nullopt, 5},
      VaultTransfer{"v.json", Bytes(1 << 20, 0xFF), std::nullopt, 5},
      VaultTransfer{std::string(1 << 20, 'f'), {}, "n", 0},
      VaultTransfer{"f", {}, repeat("\"", 300), UINT64_MAX},
      Identity{repeat("\xE2\x82\xAC", 300), "d"},
      Identity{std::string(300, '\x01'), ""},
      Identity{std::string(227, 'a') + repeat("\xC2\x85", 40), ""},
      Identity{std::string(230, 'a'), std::string(40, 'b')},
  };
  for (const UvoMessage& message : cases) {
    std::string full = test::fmt_debug(message);
    // The short form must equal the full form cut by shorten_quoted, however it is built.
    EXPECT_EQ(message.fmt_debug_short(), shorten_quoted(full)) << full.substr(0, 300);
  }
  EXPECT_EQ(UvoMessage(Ping{}).fmt_debug_short(), "Ping");
  EXPECT_EQ(UvoMessage(Identity{"Ann", "laptop"}).fmt_debug_short(),
            "Identity { name: \"Ann\", device: \"laptop\" }");
  // The prefix up to "[" is 50 characters and 41 × "255, " adds 205, so "2" is the 256th
  // character, after which the ellipsis follows.
  EXPECT_EQ(cases[4].fmt_debug_short(), "VaultTransfer { filename: \"v.json\", vault_bytes: [" +
                                            repeat("255, ", 41) + "2\xE2\x80\xA6");
}

}  // namespace
}  // namespace uvo
