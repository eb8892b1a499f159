/*
 * Checks the invite's base64url text form against an outside writer. A Python helper using cbor2
 * produces alternative encodings, reads ours back, and writes invites that the local encoder would
 * refuse. The tests cover round trips of the three fixture invites and the exact head of the
 * encoded map. They also cover which foreign shapes decode to the same invite, and which fail with
 * which error kind and text. The rest checks whitespace handling, validation after decoding, and
 * limits on nesting depth and decoded size. Each invite text comes back from the helper through
 * its stdout.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/base64url.h"
#include "base/hex.h"
#include "pairing/invite.h"
#include "tests/pairing/invite_fixtures.h"
#include "tests/support/run_command.h"

namespace uvo {
namespace {

using testing::fixed_invite;
using testing::run_command;
using Kind = PairingError::Kind;

// Runs invite_forms.py under the configured Python with the given arguments and returns its
// stdout. A non-zero exit is recorded as a failure with the output shown, but the output is still
// returned so the caller's own checks report as well.
std::string python(const std::string& args) {
  auto result = run_command(std::string(UVO_SYSTEM_PYTHON) + " " + UVO_TESTS_DIR +
                            "/invite_forms.py " + args);
  EXPECT_EQ(result.status, 0) << result.out;
  return result.out;
}

// name -> invite text, as cbor2 writes each form.
std::map<std::string, std::string> python_forms() {
  std::map<std::string, std::string> forms;
  std::istringstream lines(python("forms"));
  // Each line is a form name, a tab, then the invite text. getline drops the newline, so the
  // values carry no trailing line break.
  for (std::string line; std::getline(lines, line);) {
    auto tab = line.find('\t');
    forms[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return forms;
}

TEST(InviteEncode, MapStartsWithSchemaAndDecodesToAnEqualInvite) {
  for (const auto& invite :
       {fixed_invite(), testing::smallest_invite(), testing::largest_invite()}) {
    auto text = invite.encode();
    ASSERT_TRUE(text.ok()) << text.error().display();
    auto bytes = *b64url_decode(*text);
    // Per CBOR, 0xA8 heads a map of eight entries and 0x66 a six-byte text string. So the encoder
    // must write a definite-length map whose first key is schema.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8),
              (Bytes{0xA8, 0x66, 's', 'c', 'h', 'e', 'm', 'a'}));
    auto decoded = PairingInvite::decode(*text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    EXPECT_EQ(*decoded, invite);
  }
}

TEST(InviteEncode, RefusesAnInvalidInviteWithItsCheck) {
  PairingInvite invite = fixed_invite();
  // An address without an IP literal fails validation. encode runs the same check as validate and
  // returns its error unchanged instead of writing any text.
  invite.addrs.push_back("host:1");
  auto text = invite.encode();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), PairingError::malformed_invite("invalid addr: \"host:1\""));
}

TEST(InviteEncode, Cbor2ReadsTheMapInOrderAndWritesTheSameBytes) {
  for (const auto& invite : {fixed_invite(), testing::largest_invite()}) {
    // The helper returns JSON holding the decoded map, its keys in wire order, and whether cbor2's
    // re-encoding matched our bytes. static_pk is compared as hex because JSON has no byte type.
    auto read = nlohmann::json::parse(python("read " + *invite.encode()));
    nlohmann::json expected = {
        {"schema", invite.schema},
        {"version", invite.version},
        {"static_pk", to_hex(invite.static_pk)},
        {"name", invite.name},
        {"device", invite.device},
        {"addrs", invite.addrs},
        {"created_at", invite.created_at},
        {"expires_at", invite.expires_at},
    };
    EXPECT_EQ(read["map"], expected);
    EXPECT_EQ(read["keys"], nlohmann::json({"schema", "version", "static_pk", "name", "device",
                                            "addrs", "created_at", "expires_at"}));
    EXPECT_EQ(read["same_bytes"], true);
  }
}

TEST(InviteDecode, AcceptsEveryShapeThatOtherWritersUse) {
  auto forms = python_forms();
  for (const char* name :
       {"map", "reordered", "indefinite_map", "array", "positional_keys", "mixed_keys",
        "byte_string_keys", "type_out_of_place", "extra_keys", "trailing_bytes", "tagged",
        "tagged_values", "key_as_int_array", "indefinite_texts", "indefinite_addrs"}) {
    // Asserting here stops the loop before operator[] on the next line would insert an empty entry
    // for a name the helper did not produce.
    ASSERT_TRUE(forms.contains(name)) << name;
    auto decoded = PairingInvite::decode(forms[name]);
    ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error().display();
    EXPECT_EQ(*decoded, fixed_invite()) << name;
  }
  // The plain map written by cbor2 must equal our own encoding byte for byte.
  EXPECT_EQ(forms["map"], *fixed_invite().encode());
}

TEST(InviteDecode, RefusesOtherShapesWithTheirTexts) {
  auto forms = python_forms();
  struct Case {
    const char* form;
    Kind kind;
    std::string text;  // the whole text for MalformedInvite; a part of it for Cbor
  } cases[] = {
      {"name_twice", Kind::Cbor, "duplicate field `name`"},
      {"name_twice_positional", Kind::Cbor, "duplicate field `name`"},
      {"no_addrs", Kind::Cbor, "missing field `addrs`"},
      {"short_array", Kind::Cbor, "invalid length 7"},
      {"long_array", Kind::Cbor, "invalid length 9"},
      {"not_a_map", Kind::Cbor, "invalid type: string \"UVO-PAIRING-V1\", expected map"},
      {"schema_as_bytes", Kind::Cbor, "invalid type: byte array"},
      {"key_byte_256", Kind::Cbor, "invalid"},
      {"addr_as_int", Kind::Cbor, "invalid type: integer `5`"},
      {"negative_key", Kind::Cbor, "invalid type: integer `-1`"},
      {"truncated", Kind::Cbor, "decode: "},
      {"empty", Kind::Cbor, "decode: "},
      {"key_31", Kind::MalformedInvite, "static_pk must be 32 bytes (got 31)"},
      {"bad_expires", Kind::MalformedInvite, "bad expires_at: \"tomorrow\""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(forms.contains(c.form)) << c.form;
    auto decoded = PairingInvite::decode(forms[c.form]);
    ASSERT_FALSE(decoded.ok()) << c.form;
    EXPECT_EQ(decoded.error().kind(), c.kind) << c.form << ": " << decoded.error().display();
    // Cbor errors carry a decode: prefix followed by the parser's wording, so only a fragment is
    // matched. MalformedInvite errors come from validation and are matched whole.
    if (c.kind == Kind::Cbor) {
      EXPECT_TRUE(decoded.error().text().starts_with("decode: ")) << decoded.error().text();
      EXPECT_NE(decoded.error().text().find(c.text), std::string::npos)
          << c.form << ": " << decoded.error().text();
    } else {
      EXPECT_EQ(decoded.error().text(), c.text) << c.form;
    }
  }
}

TEST(InviteDecode, WhiteSpaceAroundIsIgnoredButNotInside) {
  std::string text = *fixed_invite().encode();
  for (const std::string& around : {std::string("\n"), std::string("  \t\r\n"),
                                    std::string("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\v\f")}) {
    // Whitespace is trimmed from both ends before base64url decoding, so each run in the list may
    // surround the text on both sides.
    auto decoded = PairingInvite::decode(around + text + around);
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    EXPECT_EQ(*decoded, fixed_invite());
  }
  // A space after the tenth character is not trimmed. The base64url decoder reports symbol 32 at
  // offset 10, and decode wraps that as MalformedInvite.
  auto inside = PairingInvite::decode(text.substr(0, 10) + " " + text.substr(10));
  ASSERT_FALSE(inside.ok());
  EXPECT_EQ(inside.error(),
            PairingError::malformed_invite("base64url decode: Invalid symbol 32, offset 10."));
  // Padding is outside the accepted input, so a padded text also fails in base64url decoding.
  auto padded = PairingInvite::decode(text + "==");
  ASSERT_FALSE(padded.ok());
  EXPECT_EQ(padded.error().kind(), Kind::MalformedInvite);
  EXPECT_TRUE(padded.error().text().starts_with("base64url decode: "));
}

TEST(InviteDecode, ChecksRunAfterDecoding) {
  struct Case {
    std::function<void(PairingInvite&)> change;
    std::string error;
  } cases[] = {
      {[](auto& i) { i.name = std::string(33, 'n'); }, "name too long: 33 bytes (max 32)"},
      {[](auto& i) { i.device = "a\tb"; }, "device contains control characters"},
      {[](auto& i) { i.schema = "UVO-PAIRING-V2"; },
       "unsupported invite schema: \"UVO-PAIRING-V2\" (expected UVO-PAIRING-V1)"},
      {[](auto& i) { i.addrs.assign(9, "10.0.0.1:1"); }, "too many addrs: 9 (max 8)"},
      {[](auto& i) { i.addrs = {}; }, "addrs must be non-empty"},
      {[](auto& i) { i.expires_at = "not a time"; }, "bad expires_at: \"not a time\""},
  };
  for (const auto& c : cases) {
    PairingInvite invite = fixed_invite();
    c.change(invite);
    // Written by cbor2 so that the encoder's own check does not stop it.
    nlohmann::json fields = {{"schema", invite.schema},
                             {"name", invite.name},
                             {"device", invite.device},
                             {"addrs", invite.addrs},
                             {"expires_at", invite.expires_at}};
    std::string dumped = fields.dump();
    // Only the five fields the cases change are handed over. They go as hex of the JSON dump, so
    // the command line carries hex digits alone.
    std::string text = python("write " + to_hex(Bytes(dumped.begin(), dumped.end())));
    // Trailing newlines from stdout are removed so that decode receives the invite text alone.
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    // decode must run the same checks as validate after parsing and return the identical
    // MalformedInvite text.
    auto decoded = PairingInvite::decode(text);
    ASSERT_FALSE(decoded.ok()) << c.error;
    EXPECT_EQ(decoded.error(), PairingError::malformed_invite(c.error));
  }
}

TEST(InviteDecode, DeepNestingInAnIgnoredEntryFailsCleanly) {
  auto with_extra = [](std::size_t depth) {
    Bytes bytes = *b64url_decode(*fixed_invite().encode());
    bytes[0] = 0xA9;  // nine entries
    // Appends key x as a one-byte text string. Its value is depth array heads of one element each,
    // wrapped around the integer zero, so the ninth value nests depth levels deep.
    bytes.push_back(0x61);
    bytes.push_back('x');
    bytes.insert(bytes.end(), depth, 0x81);
    bytes.push_back(0x00);
    return b64url_encode(bytes);
  };
  // Two hundred levels inside an unknown entry are skipped and the invite still decodes. A hundred
  // thousand levels must end in a Cbor error.
  EXPECT_TRUE(PairingInvite::decode(with_extra(200)).ok());
  auto deep = PairingInvite::decode(with_extra(100000));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().kind(), Kind::Cbor);
}

TEST(InviteDecode, HugeInputIsRefusedBeforeItIsParsed) {
  auto with_padding = [](std::size_t total) {
    Bytes bytes = *b64url_decode(*fixed_invite().encode());
    bytes[0] = 0xA9;  // nine entries, the last an ignored byte string
    bytes.push_back(0x61);
    bytes.push_back('x');
    // Five bytes go to the byte-string head: 0x5A plus a four-byte big-endian length. With N bytes
    // so far, rest = total - N - 5. After the head is pushed, resize appends exactly rest zeros,
    // so the decoded input is total bytes long.
    std::size_t rest = total - bytes.size() - 5;
    bytes.push_back(0x5A);
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<std::uint8_t>(rest >> shift));
    }
    bytes.resize(total, 0);
    return b64url_encode(bytes);
  };
  // The limit applies to the base64url-decoded bytes. 49152 is accepted; one more is refused with
  // a Cbor error that names the size.
  EXPECT_TRUE(PairingInvite::decode(with_padding(49152)).ok());
  auto huge = PairingInvite::decode(with_padding(49153));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), PairingError::cbor("decode: invite too large: 49153 bytes (max 49152)"));
}

}  // namespace
}  // namespace uvo
