/*
 * Tests that base64url encoding writes no padding and round-trips through decoding, that each
 * refused input gives an exact error text from both the plain and the secret decoder, and that a
 * final character must carry no stray low bits.
 */
#include "base/base64url.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

// Turns text into raw bytes so it can be compared with a decoder result.
Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(Base64Url, EncodesWithoutPadding) {
  struct Case {
    std::string_view plain;
    std::string_view encoded;
  };
  // The last case hits sextets 62 and 63, which base64url writes as '-' and '_'.
  const Case cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b64url_encode(c.plain), c.encoded);
    auto decoded = b64url_decode(c.encoded);
    ASSERT_TRUE(decoded.ok()) << c.encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(c.plain));
  }
}

TEST(Base64Url, KeyOf32BytesRoundTripsIn43Characters) {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(i * 37 + 5);
  std::string text = b64url_encode(key);
  // 32 bytes are 256 bits, and 256 / 6 rounds up to 43 characters with no padding.
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(*b64url_decode(text), key);
}

TEST(Base64Url, RefusalsCarryTheDecoderTexts) {
  struct Case {
    std::string_view text;
    std::string_view error;
    std::string_view secret_error;  // what a secret's decoding says instead
  };
  // Secret texts keep the offset but drop the symbol's value.
  const Case cases[] = {
      {"Zg==", "Invalid padding", "Invalid padding"},
      {"Zm8=", "Invalid padding", "Invalid padding"},
      {"Zm+v", "Invalid symbol 43, offset 2.", "Invalid symbol, offset 2."},
      {"Zm/v", "Invalid symbol 47, offset 2.", "Invalid symbol, offset 2."},
      {"Zm9v Yg", "Invalid symbol 32, offset 4.", "Invalid symbol, offset 4."},
      {"Zg=a", "Invalid symbol 61, offset 2.", "Invalid symbol, offset 2."},
      {"Zm9vY", "Invalid input length: 5", "Invalid input length: 5"},
      {"Zh", "Invalid last symbol 104, offset 1.", "Invalid last symbol, offset 1."},
      {"Zm9", "Invalid last symbol 57, offset 2.", "Invalid last symbol, offset 2."},
  };
  for (const auto& c : cases) {
    auto decoded = b64url_decode(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
    auto secret = b64url_decode_secret(c.text);
    ASSERT_FALSE(secret.ok()) << c.text;
    EXPECT_EQ(secret.error(), c.secret_error) << c.text;
  }
  // On valid input the secret decoder yields the same bytes as the plain one.
  EXPECT_EQ(*b64url_decode_secret("Zm9vYg"), *b64url_decode("Zm9vYg"));
}

// Two characters carry 12 bits, and one byte uses 8 of them, so the other 4 must be zero.
TEST(Base64Url, TwoCharactersDecodeOnlyWithZeroLowBits) {
  EXPECT_TRUE(b64url_decode("Zg").ok());   // 'g' = 32: low four bits zero
  EXPECT_FALSE(b64url_decode("Zh").ok());  // 'h' = 33
  EXPECT_EQ(*b64url_decode("Zg"), bytes_of("f"));
}

}  // namespace
}  // namespace uvo
