/*
 * Exercises the invite model. create fills every field from a key, two labels, socket addresses
 * and a timestamp. validate applies a fixed order of checks with exact MalformedInvite texts.
 * check_expiry parses expires_at and allows a grace period after it. socket_addrs parses and
 * normalises the address strings. Error texts that quote the invite's own values escape special
 * characters and cut long values at 256 characters, followed by kEllipsis.
 */
#include "pairing/invite.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/pairing/invite_fixtures.h"

namespace uvo {
namespace {

using testing::addr;
using testing::fixed_invite;
using testing::fixed_key;
using testing::kFixedNow;

PairingError malformed(const std::string& text) {
  return PairingError::malformed_invite(text);
}

// Appended after a quoted value that was cut at 256 characters.
const std::string kEllipsis = "\xE2\x80\xA6";

std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

TEST(InviteBuild, FillsEveryFieldFromTheArgumentsAndTheClock) {
  PairingInvite invite = fixed_invite();
  Key32 key = fixed_key();
  EXPECT_EQ(invite.schema, "UVO-PAIRING-V1");
  EXPECT_EQ(invite.version, "0.29.0");
  EXPECT_EQ(invite.static_pk, Bytes(key.begin(), key.end()));
  EXPECT_EQ(invite.name, "Alice's laptop");
  EXPECT_EQ(invite.device, "ThinkPad X1");
  // Addresses are stored as text, with IPv6 in brackets.
  EXPECT_EQ(invite.addrs, (std::vector<std::string>{"192.168.1.20:41234", "[2001:db8::5]:41234"}));
  // created_at is kFixedNow in UTC with all nine nanosecond digits. expires_at is exactly 3600
  // seconds later.
  EXPECT_EQ(invite.created_at, "2026-01-01T00:00:00.123456789Z");
  EXPECT_EQ(invite.expires_at, "2026-01-01T01:00:00.123456789Z");
  EXPECT_TRUE(invite.validate().ok());
}

TEST(InviteBuild, RefusesBadLabelsAndAddressCounts) {
  std::vector<SocketAddr> one{addr("10.0.0.1:9")};
  std::vector<SocketAddr> nine(9, addr("10.0.0.1:9"));
  struct Case {
    std::string name, device;
    std::vector<SocketAddr> addrs;
    std::string error;
  } cases[] = {
      {"", "d", one, "name must be non-empty"},
      {"n", "", one, "device must be non-empty"},
      {std::string(33, 'x'), "", one, "name too long: 33 bytes (max 32)"},
      {"n", "a\x7F", one, "device contains control characters"},
      {"n", "d", {}, "addrs must be non-empty"},
      {"n", "d", nine, "too many addrs (max 8)"},
  };
  // The third case has both a long name and an empty device, yet reports the long name, so name is
  // checked before device. create's count message leaves out the count that validate's message
  // includes.
  for (const auto& c : cases) {
    auto built = PairingInvite::create(fixed_key(), c.name, c.device, c.addrs, kFixedNow);
    ASSERT_FALSE(built.ok()) << c.error;
    EXPECT_EQ(built.error(), malformed(c.error));
  }
  // Eight addresses is the upper bound and is accepted.
  EXPECT_TRUE(PairingInvite::create(fixed_key(), "n", "d", std::vector(8, one[0]), kFixedNow).ok());
}

TEST(InviteBuild, TimeBeyondYear9999FailsAsInternal) {
  // The time sits 60 seconds below 253402300799, so the expiry an hour later lies past year 9999.
  // Formatting that expiry fails, and create reports it as an internal error rather than a
  // malformed invite.
  auto built = PairingInvite::create(fixed_key(), "n", "d", std::vector{addr("10.0.0.1:9")},
                                     Timestamp{253402300799 - 60, 0});
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(),
            PairingError::internal("iso8601 format: The year component cannot be formatted into "
                                   "the requested format."));
}

TEST(InviteLabel, BytesControlCharactersAndWideCharacters) {
  struct Case {
    std::string label;
    std::string error;  // empty when accepted
  } cases[] = {
      {std::string(32, 'x'), ""},
      {std::string(33, 'x'), "name too long: 33 bytes (max 32)"},
      // 16 two-byte characters are 32 bytes; one more is 34.
      {repeat("\xC3\xB1", 16), ""},
      {repeat("\xC3\xB1", 17), "name too long: 34 bytes (max 32)"},
      {"tab\there", "name contains control characters"},
      {std::string("nul\0x", 5), "name contains control characters"},
      {"\xC2\x85next line", "name contains control characters"},
      {"\xC2\x9F", "name contains control characters"},
      {"\xC2\xA0nbsp is fine", ""},
      {"\xE6\x97\xA5\xE6\x9C\xAC", ""},
      {"\xC3", "name is not valid UTF-8"},
  };
  // Lengths count UTF-8 bytes, not characters. The five-byte string constructor keeps the embedded
  // NUL, which a plain literal would cut off. Some two-byte sequences count as control characters
  // while others pass. A lone lead byte fails as invalid UTF-8. The second argument only names the
  // field in the message.
  for (const auto& c : cases) {
    auto checked = validate_label(c.label, "name");
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << c.label << ": " << checked.error().display();
    } else {
      ASSERT_FALSE(checked.ok()) << c.label;
      EXPECT_EQ(checked.error(), malformed(c.error));
    }
  }
}

TEST(InviteValidate, EachCheckInItsOrderWithItsText) {
  struct Case {
    const char* what;
    std::function<void(PairingInvite&)> change;
    std::string error;
  } cases[] = {
      {"schema", [](auto& i) { i.schema = "UVO-PAIRING-V2"; },
       "unsupported invite schema: \"UVO-PAIRING-V2\" (expected UVO-PAIRING-V1)"},
      {"schema quoted", [](auto& i) { i.schema = "a\"b\\c\nd"; },
       "unsupported invite schema: \"a\\\"b\\\\c\\nd\" (expected UVO-PAIRING-V1)"},
      {"schema first", [](auto& i) { i.schema.clear(), i.version.clear(); },
       "unsupported invite schema: \"\" (expected UVO-PAIRING-V1)"},
      {"version", [](auto& i) { i.version.clear(), i.static_pk.clear(); },
       "version must be non-empty"},
      {"key 31", [](auto& i) { i.static_pk.resize(31); }, "static_pk must be 32 bytes (got 31)"},
      {"key 33", [](auto& i) { i.static_pk.resize(33), i.name.clear(); },
       "static_pk must be 32 bytes (got 33)"},
      {"name", [](auto& i) { i.name.clear(), i.device.clear(); }, "name must be non-empty"},
      {"device", [](auto& i) { i.device = std::string(40, 'd'), i.addrs.clear(); },
       "device too long: 40 bytes (max 32)"},
      {"no addrs", [](auto& i) { i.addrs.clear(); }, "addrs must be non-empty"},
      {"9 addrs", [](auto& i) { i.addrs.assign(9, "bad"); }, "too many addrs: 9 (max 8)"},
      {"host name", [](auto& i) { i.addrs[1] = "example.com:80", i.created_at = "x"; },
       "invalid addr: \"example.com:80\""},
      {"no port", [](auto& i) { i.addrs[0] = "10.0.0.1"; }, "invalid addr: \"10.0.0.1\""},
      {"created_at", [](auto& i) { i.created_at = "yesterday", i.expires_at = "x"; },
       "bad created_at: \"yesterday\""},
      {"expires_at", [](auto& i) { i.expires_at = "2026-01-01T01:00:00"; },
       "bad expires_at: \"2026-01-01T01:00:00\""},
      {"expires_at colon", [](auto& i) { i.expires_at = "2026-01-01T02:00:00+01:"; },
       "bad expires_at: \"2026-01-01T02:00:00+01:\""},
      // What the invite's writer sent is quoted whole up to 256 characters only.
      {"schema of 256", [](auto& i) { i.schema = std::string(256, 'S'); },
       "unsupported invite schema: \"" + std::string(256, 'S') + "\" (expected UVO-PAIRING-V1)"},
      {"long schema", [](auto& i) { i.schema = std::string(40000, 'S'); },
       "unsupported invite schema: \"" + std::string(256, 'S') + kEllipsis +
           "\" (expected UVO-PAIRING-V1)"},
      {"long addr", [](auto& i) { i.addrs[1] = "10.0.0.1:" + std::string(300, '9'); },
       "invalid addr: \"10.0.0.1:" + std::string(247, '9') + kEllipsis + "\""},
      {"long created_at", [](auto& i) { i.created_at = std::string(300, 'c'); },
       "bad created_at: \"" + std::string(256, 'c') + kEllipsis + "\""},
      {"long expires_at", [](auto& i) { i.expires_at = std::string(300, 'e'); },
       "bad expires_at: \"" + std::string(256, 'e') + kEllipsis + "\""},
  };
  // Most cases break two fields at once, and the expected text names the earlier one. This pins
  // the check order: schema, version, static_pk length, name, device, address count, each address,
  // created_at, expires_at. With nine "bad" addresses the count error still wins, so the count is
  // checked before any address is parsed.
  for (const auto& c : cases) {
    PairingInvite invite = fixed_invite();
    c.change(invite);
    // Quoted values escape quotes, backslashes and newlines. For long addr the value is 9 + 300 =
    // 309 characters. The first 256 are kept, 9 of prefix and 247 nines, and kEllipsis follows.
    auto checked = invite.validate();
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error(), malformed(c.error)) << c.what;
  }
}

TEST(InviteValidate, EightAddressesAndTimesInAnyOrderPass) {
  PairingInvite invite = fixed_invite();
  // Eight is the most addresses allowed, and the same address may repeat.
  invite.addrs.assign(8, "[::1]:1");
  // Nothing compares the two times with each other or with a clock.
  std::swap(invite.created_at, invite.expires_at);
  EXPECT_TRUE(invite.validate().ok());
}

TEST(InviteExpiry, AcceptedUntilTheGraceEnds) {
  PairingInvite invite = fixed_invite();  // expires 2026-01-01T01:00:00.123456789Z
  // expires is the creation time plus 3600 seconds, matching expires_at. Acceptance lasts while
  // now is before expires + 900 s. So one nanosecond earlier passes and exactly +900 fails. There
  // is no lower bound, so time zero passes.
  Timestamp expires{1767225600 + 3600, 123456789};
  EXPECT_TRUE(invite.check_expiry(kFixedNow).ok());
  EXPECT_TRUE(invite.check_expiry(Timestamp{0, 0}).ok());
  EXPECT_TRUE(invite.check_expiry(expires.plus_seconds(899)).ok());
  EXPECT_TRUE(invite.check_expiry(Timestamp{expires.seconds + 900, 123456788}).ok());
  auto at_deadline = invite.check_expiry(expires.plus_seconds(900));
  ASSERT_FALSE(at_deadline.ok());
  // The error carries expires_at's text exactly as written.
  EXPECT_EQ(at_deadline.error(), PairingError::invite_expired("2026-01-01T01:00:00.123456789Z"));
  EXPECT_EQ(at_deadline.error().display(), "invite expired at 2026-01-01T01:00:00.123456789Z");
  EXPECT_FALSE(invite.check_expiry(expires.plus_seconds(100000)).ok());
}

TEST(InviteExpiry, ALongExpiryIsQuotedShort) {
  PairingInvite invite = fixed_invite();
  // A thousand fractional zeros still parse, so the check compares times and fails as expired. The
  // display cuts the value at 256 characters and adds kEllipsis, without quotes.
  invite.expires_at = "2026-01-01T01:00:00." + std::string(1000, '0') + "Z";
  auto expired = invite.check_expiry(kFixedNow.plus_seconds(100000));
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().display(),
            "invite expired at " + invite.expires_at.substr(0, 256) + kEllipsis);
  // Changing the final Z makes expires_at unreadable. Parsing comes before the comparison, so even
  // kFixedNow, well before expiry, gets MalformedInvite with the quoted, truncated value.
  invite.expires_at.back() = 'x';
  auto unreadable = invite.check_expiry(kFixedNow);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(),
            malformed("bad expires_at: \"" + invite.expires_at.substr(0, 256) + kEllipsis + "\""));
}

TEST(InviteExpiry, GraceIsCountedToTheNanosecond) {
  PairingInvite invite = fixed_invite();
  invite.expires_at = "2026-01-01T01:00:00Z";
  Timestamp expires{1767225600 + 3600, 0};
  // Without fractional seconds, 899.999999999 s past expiry is still inside the grace.
  EXPECT_TRUE(invite.check_expiry(Timestamp{expires.seconds + 899, 999999999}).ok());
  EXPECT_FALSE(invite.check_expiry(expires.plus_seconds(900)).ok());
  // Offsets count: one hour east is one hour earlier.
  invite.expires_at = "2026-01-01T02:00:00+01:00";
  // 02:00 at +01:00 is the same instant as 01:00Z, so the same bounds hold.
  EXPECT_TRUE(invite.check_expiry(Timestamp{expires.seconds + 899, 999999999}).ok());
  EXPECT_FALSE(invite.check_expiry(expires.plus_seconds(900)).ok());
}

TEST(InviteExpiry, UnreadableExpiryIsMalformed) {
  PairingInvite invite = fixed_invite();
  invite.expires_at = "soon";
  auto checked = invite.check_expiry(kFixedNow);
  ASSERT_FALSE(checked.ok());
  // An unreadable expiry is reported as a malformed invite, not as an expired one.
  EXPECT_EQ(checked.error(), malformed("bad expires_at: \"soon\""));
}

TEST(InviteAddrs, ParseInOrderAndFormatBack) {
  PairingInvite invite = fixed_invite();
  invite.addrs = {"[2001:0db8:0:0:0:0:0:1]:8080", "10.1.2.3:0", "[fe80::1%3]:65535",
                  "[::ffff:1.2.3.4]:7", "127.0.0.1:080"};
  // socket_addrs keeps the input order. Formatting normalises: zero groups are compressed, the
  // leading zero of port 080 is dropped, a numeric scope id is kept, and port 0 is allowed.
  auto parsed = invite.socket_addrs();
  ASSERT_TRUE(parsed.ok()) << parsed.error().display();
  EXPECT_EQ(to_strings(*parsed),
            (std::vector<std::string>{"[2001:db8::1]:8080", "10.1.2.3:0", "[fe80::1%3]:65535",
                                      "[::ffff:1.2.3.4]:7", "127.0.0.1:80"}));
  EXPECT_EQ(parsed->at(2).address().to_v6().scope_id(), 3u);
  // Parsing a normalised text and formatting it again reproduces that text exactly.
  for (const auto& text : to_strings(*parsed)) {
    EXPECT_EQ(socket_addr_text(*parse_socket_addr(text)), text);
  }
}

TEST(InviteAddrs, RefusesAnythingButTheTwoForms) {
  for (const char* text : {"",
                           ":80",
                           "10.0.0.1",
                           "10.0.0.1:",
                           "10.0.0.1:65536",
                           "10.0.0.1:+80",
                           "10.0.0.1: 80",
                           " 10.0.0.1:80",
                           "10.0.0.01:80",
                           "10.0.0:80",
                           "localhost:80",
                           "example.com:443",
                           "::1:80",
                           "[::1]",
                           "[::1]80",
                           "[::1:80",
                           "::1]:80",
                           "[10.0.0.1]:80",
                           "[fe80::1%]:80",
                           "[fe80::1%eth0]:80",
                           "[fe80::1%99999999999]:80",
                           "[]:80"}) {
    PairingInvite invite = fixed_invite();
    // The valid first address ties the failure to the second, and the error quotes its text.
    // Refused forms include missing, signed, spaced or out-of-range ports, and leading zeros in
    // IPv4 parts. Also refused are host names, IPv6 without brackets, IPv4 inside brackets, and
    // scope ids that are empty, named or too large.
    invite.addrs = {"10.9.9.9:9", text};
    auto parsed = invite.socket_addrs();
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), malformed("invalid addr: \"" + std::string(text) + "\""));
  }
  // Twelve-byte views keep the embedded NUL, which must make parsing fail wherever it sits.
  EXPECT_FALSE(parse_socket_addr(std::string_view("10.0.0.1:80\0", 12)));
  EXPECT_FALSE(parse_socket_addr(std::string_view("10.0.0.1\0:80", 12)));
}

TEST(InviteKey, FromSliceTakesExactly32Bytes) {
  Bytes bytes(32, 7);
  auto key = static_pk_from_slice(bytes);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ((*key)[31], 7);
  bytes.push_back(1);
  // The error is a plain string, not a PairingError, and it names the actual length.
  EXPECT_EQ(static_pk_from_slice(bytes).error(), "static_pk wrong length: 33");
  EXPECT_EQ(static_pk_from_slice({}).error(), "static_pk wrong length: 0");
}

}  // namespace
}  // namespace uvo
