/*
 * Checks how RelaySettings turns its hex key into the relay's static public key, and its host and
 * port into a TCP endpoint. relay_server_static_pk must decode upper-case and lower-case hex to
 * the same key, name the byte that holds a bad digit, and refuse any length other than 64 digits.
 * resolve_relay_addr is run to completion through test::run_sync. Its endpoint must keep the given
 * port, and a failed lookup must name both host and port in its error.
 */
#include "relay/relay_settings.h"

#include <gtest/gtest.h>

#include <cctype>

#include "tests/support/run_sync.h"

namespace uvo {
namespace {

const std::string kLower = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";

// Host and port stay fixed, so in the key tests only the key text differs between cases.
RelaySettings with_key(std::string hex) {
  return {"127.0.0.1", 7892, std::move(hex)};
}

TEST(RelaySettings, UpperCaseKeyDecodesLikeLowerCase) {
  std::string upper = kLower;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto lower_key = relay_server_static_pk(with_key(kLower));
  auto upper_key = relay_server_static_pk(with_key(upper));
  ASSERT_TRUE(lower_key.ok() && upper_key.ok());
  EXPECT_EQ(*lower_key, *upper_key);
}

TEST(RelaySettings, BadDigitNamesItsByte) {
  struct Case {
    std::size_t position;
    char digit;
    std::string error;
  };
  // Each pair of digits is one byte, so the byte named is position / 2. Digit 4 falls in byte 2,
  // digit 10 in byte 5, digit 63 (the last) in byte 31, and digit 0 in byte 0.
  const Case cases[] = {
      {4, 'g', "hex byte 2: invalid digit found in string"},
      {0, 'x', "hex byte 0: invalid digit found in string"},
      {63, ' ', "hex byte 31: invalid digit found in string"},
      {10, '+', "hex byte 5: invalid digit found in string"},
  };
  for (const Case& c : cases) {
    std::string text = kLower;
    text[c.position] = c.digit;
    auto key = relay_server_static_pk(with_key(text));
    ASSERT_FALSE(key.ok()) << c.position;
    EXPECT_EQ(key.error(), c.error);
  }
}

TEST(RelaySettings, KeyOfAnotherLengthIsRefused) {
  // 62 digits is one byte short, and the error reports the count it actually got.
  auto key = relay_server_static_pk(with_key(kLower.substr(0, 62)));
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), "relay key must be 64 hex digits (got 62)");
}

// Drives the asynchronous lookup to its result, so that each test can check it in line.
Result<asio::ip::tcp::endpoint> resolve(const RelaySettings& settings) {
  return test::run_sync(resolve_relay_addr(settings));
}

TEST(RelaySettings, ResolvesLoopbackAddressesWithThePort) {
  auto v4 = resolve({"127.0.0.1", 7892, kLower});
  ASSERT_TRUE(v4.ok()) << v4.error();
  EXPECT_EQ(v4->address().to_string(), "127.0.0.1");
  EXPECT_EQ(v4->port(), 7892);
  auto v6 = resolve({"::1", 443, kLower});
  ASSERT_TRUE(v6.ok()) << v6.error();
  EXPECT_TRUE(v6->address().is_v6());
  EXPECT_EQ(v6->port(), 443);
}

TEST(RelaySettings, FailedLookupNamesTheEndpoint) {
  // A label longer than 63 characters cannot form a DNS query, so the lookup
  // fails on this machine without sending anything.
  std::string host = std::string(64, 'a') + ".test";
  auto addr = resolve({host, 7892, kLower});
  ASSERT_FALSE(addr.ok());
  const std::string prefix = "DNS lookup failed for " + host + ":7892: ";
  // Only this prefix is fixed. The resolver's own reason follows it, and the next check requires
  // that reason to be non-empty.
  EXPECT_EQ(addr.error().substr(0, prefix.size()), prefix);
  EXPECT_GT(addr.error().size(), prefix.size());
}

}  // namespace
}  // namespace uvo
