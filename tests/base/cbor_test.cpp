/*
 * Checks the low-level CBOR item tree. encode writes every item with the shortest head and a
 * definite length, while decode reads any well-formed item and keeps tags, duplicate map keys and
 * the indefinite flag. Each table row pairs an input with the exact hex, diagnostic text or error
 * message expected, so message wording and offsets are part of what is tested. Further tests pin
 * the nesting limit of 256 levels, show that tags do not count toward it, and check that decoding
 * what encode wrote gives back an equal value.
 */
#include "tests/support/cbor_tree.h"

#include <gtest/gtest.h>

#include "tests/support/cbor_test_util.h"

namespace uvo::cbor {
namespace {

using test::unhex;

struct EncodeCase {
  const char* name;
  Value value;
  std::string hex;
};

TEST(CborEncode, WritesShortestHeadsAndDefiniteLengths) {
  // The integer cases sit on each side of the points where the head grows: 23/24, 255/256,
  // 65535/65536 and 2^32-1/2^32. An off-by-one in choosing the width fails one of them.
  const EncodeCase cases[] = {
      {"uint 0", Value::uint(0), "00"},
      {"uint 23", Value::uint(23), "17"},
      {"uint 24", Value::uint(24), "1818"},
      {"uint 255", Value::uint(255), "18ff"},
      {"uint 256", Value::uint(256), "190100"},
      {"uint 65535", Value::uint(65535), "19ffff"},
      {"uint 65536", Value::uint(65536), "1a00010000"},
      {"uint 2^32-1", Value::uint(0xFFFFFFFF), "1affffffff"},
      {"uint 2^32", Value::uint(0x100000000), "1b0000000100000000"},
      {"uint max", Value::uint(UINT64_MAX), "1bffffffffffffffff"},
      {"negative -1", Value::integer(-1), "20"},
      {"negative -25", Value::integer(-25), "3818"},
      {"negative min", Value::negative(UINT64_MAX), "3bffffffffffffffff"},
      {"bytes", Value::bytes_of("\x01\x02"), "420102"},
      {"text 24", Value::text(std::string(24, 'a')), "7818" + to_hex(std::string(24, 'a'))},
      {"empty array", Value::array({}), "80"},
      {"map", Value::map({{Value::text("a"), Value::null()}}), "a16161f6"},
      {"simples",
       Value::array({Value::boolean(false), Value::boolean(true), Value::undefined(),
                     Value::simple(16), Value::simple(255)}),
       "85f4f5f7f0f8ff"},
      {"float", Value::float64(1.5), "fb3ff8000000000000"},
      {"tagged", Value::text("x").tagged(1).tagged(55799), "d9d9f7c16178"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(encode(c.value)), c.hex) << c.name;
  }
}

// encode drops the indefinite flag and writes the length. This is why the record tests use
// test::encode_as_built when they need the indefinite forms.
TEST(CborEncode, IndefiniteItemsAreWrittenDefinite) {
  Value v = Value::array({Value::uint(1)});
  v.indefinite = true;
  EXPECT_EQ(to_hex(encode(v)), "8101");
}

struct DecodeCase {
  const char* hex;
  const char* diagnostic;
};

TEST(CborDecode, ReadsEveryKindOfItem) {
  // The rows cover half and single floats, infinities, NaN and a half-precision subnormal. They
  // also cover the chunked forms of bytes and text, which come back joined into one string.
  const DecodeCase cases[] = {
      {"00", "0"},
      {"1818", "24"},
      {"1b0000000100000000", "4294967296"},
      {"3bffffffffffffffff", "-18446744073709551616"},
      {"20", "-1"},
      {"4401020304", "h'01020304'"},
      {"5f42010243030405ff", "h'0102030405'"},  // indefinite bytes
      {"6449455446", "\"IETF\""},
      {"7f657374726561646d696e67ff", "\"streaming\""},
      {"83010203", "[1, 2, 3]"},
      {"9f018202039f0405ffff", "[1, [2, 3], [4, 5]]"},
      {"a201020304", "{1: 2, 3: 4}"},
      {"bf61610161629f0203ffff", "{\"a\": 1, \"b\": [2, 3]}"},
      {"a2616101616102", "{\"a\": 1, \"a\": 2}"},  // duplicates kept for the reader
      {"f4f5", "false"},                           // rest ignored
      {"f6", "null"},
      {"f7", "undefined"},
      {"f0", "simple(16)"},
      {"f8ff", "simple(255)"},
      {"f93c00", "1.0"},
      {"f97c00", "Infinity"},
      {"f9fc00", "-Infinity"},
      {"f97e00", "NaN"},
      {"f90001", "5.960464477539063e-08"},
      {"fa47c35000", "100000.0"},
      {"fb3ff199999999999a", "1.1"},
      {"c074323031332d30332d32315432303a30343a30305a", "0(\"2013-03-21T20:04:00Z\")"},
      {"d9d9f7c24101", "55799(2(h'01'))"},
      {"01ff00", "1"},  // bytes after the first complete item are ignored
  };
  for (const auto& c : cases) {
    auto v = decode(unhex(c.hex));
    ASSERT_TRUE(v.ok()) << c.hex << ": " << v.error();
    EXPECT_EQ(diagnostic(*v), c.diagnostic) << c.hex;
  }
}

TEST(CborDecode, MarksIndefiniteItemsAndKeepsTags) {
  auto v = decode(unhex("d8647f6161ff"));
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->indefinite);
  EXPECT_EQ(v->tags, std::vector<std::uint64_t>{100});
  // The decoded text is indefinite and the built one is not, yet they compare equal, so Value
  // equality ignores the flag.
  EXPECT_EQ(*v, Value::text("a").tagged(100));
}

TEST(CborDecode, RoundTripsWhatItEncodes) {
  // The values are chosen to need wide heads, such as a 300-byte string and a tag above 2^32. A
  // negative, a float, a simple value and a bytes key are included too.
  Value v = Value::map({
      {Value::text("type"), Value::text("x")},
      {Value::uint(7), Value::array({Value::negative(5), Value::bytes_of(std::string(300, 'z')),
                                     Value::float64(-0.25), Value::simple(99)})},
      {Value::bytes_of("k"), Value::map({}).tagged(12345678901)},
  });
  auto back = decode(encode(v));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, v);
}

TEST(CborDecode, NestingOf256LevelsIsReadAnd257Refused) {
  // Builds depth copies of one head byte, each opening a one-item array, ended by a single 0 as
  // the innermost item.
  auto nested = [](std::size_t depth, std::uint8_t head) {
    Bytes b(depth, head);
    b.push_back(0x00);
    return b;
  };
  for (std::uint8_t head : {std::uint8_t{0x81}, std::uint8_t{0x9f}}) {
    Bytes ok = nested(256, head);
    // The indefinite form also needs one break byte per level to close it.
    if (head == 0x9f)
      ok.insert(ok.end(), 256, 0xff);
    EXPECT_TRUE(decode(ok).ok()) << int(head);
    auto deep = decode(nested(257, head));
    ASSERT_FALSE(deep.ok());
    // The 257th head sits at offset 256, where the refusal is reported.
    EXPECT_EQ(deep.error(), "nesting deeper than 256 levels at offset 256");
  }
  Bytes maps;
  // Each level is a one-entry map whose key 0 takes one byte, so the heads sit two bytes apart and
  // the 257th is at offset 512.
  for (int i = 0; i < 257; ++i)
    maps.insert(maps.end(), {0xa1, 0x00});
  maps.push_back(0x00);
  auto deep = decode(maps);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "nesting deeper than 256 levels at offset 512");
}

TEST(CborDecode, LongTagChainsNeedNoDepth) {
  Bytes chain;
  // A tag adds no nesting level, so all 100000 tags on one item are read and kept.
  for (int i = 0; i < 100000; ++i)
    chain.push_back(0xc1);
  chain.push_back(0x00);
  auto v = decode(chain);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->tags.size(), 100000u);
}

struct ErrorCase {
  const char* hex;
  const char* error;
};

TEST(CborDecode, RefusesMalformedInput) {
  // In the array and map rows, a declared count is refused before any item is read when it cannot
  // fit in the bytes left, at one byte per array item and two per map entry. Each error names the
  // offset of the head where the problem starts.
  const ErrorCase cases[] = {
      {"", "unexpected end of input at offset 0"},
      {"18", "unexpected end of input at offset 1"},
      {"1b000000", "unexpected end of input at offset 1"},
      {"83", "array of 3 items exceeds the 0 bytes left at offset 0"},
      {"a1", "map of 1 entries exceeds the 0 bytes left at offset 0"},
      {"a100", "map of 1 entries exceeds the 1 bytes left at offset 0"},
      {"9f", "unexpected end of input at offset 1"},
      {"bf00", "unexpected end of input at offset 2"},
      {"45010203", "length 5 exceeds the 3 bytes left at offset 0"},
      {"5b7fffffffffffffff00", "length 9223372036854775807 exceeds the 1 bytes left at offset 0"},
      {"9b7fffffffffffffff00",
       "array of 9223372036854775807 items exceeds the 1 bytes left at offset 0"},
      {"bbffffffffffffffff0000",
       "map of 18446744073709551615 entries exceeds the 2 bytes left at offset 0"},
      {"9f0102", "unexpected end of input at offset 3"},
      {"5f", "unexpected end of input at offset 1"},
      {"5f6161ff", "invalid chunk in an indefinite-length string at offset 1"},
      {"5f5f4101ffff", "invalid chunk in an indefinite-length string at offset 1"},
      {"62c328", "invalid UTF-8 in text at offset 0"},
      {"7f61ff", "invalid UTF-8 in text at offset 1"},
      {"1c", "invalid additional information 28 at offset 0"},
      {"1f", "indefinite length on an item that has none at offset 0"},
      {"df00", "indefinite length on an item that has none at offset 0"},
      {"ff", "unexpected break at offset 0"},
      {"81ff", "unexpected break at offset 1"},
      {"f801", "invalid simple value 1 at offset 0"},
      {"c1", "unexpected end of input at offset 1"},
      {"a1ff00", "unexpected break at offset 1"},
  };
  for (const auto& c : cases) {
    auto v = decode(unhex(c.hex));
    ASSERT_FALSE(v.ok()) << c.hex;
    EXPECT_EQ(v.error(), c.error) << c.hex;
  }
}

}  // namespace
}  // namespace uvo::cbor
