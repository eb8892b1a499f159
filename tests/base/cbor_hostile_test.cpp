// Bad bytes must end in an error, never a crash, an over-read or a huge
// allocation; the sanitizer build runs these too.
#include <gtest/gtest.h>

#include <random>

#include "cbor.h"
#include "cbor_record.h"
#include "cbor_test_util.h"

namespace uvo::cbor {
namespace {

// Exercises the reader on whatever decoded, so that its paths see odd trees too.
void read_everything(const Value& v) {
  constexpr std::string_view tags[] = {"a", "b"};
  const UnionShape shape{"internally tagged enum X", tags, kMessageRules};
  auto tagged = read_tagged(v, shape);
  if (tagged)
    (void)read_unit_body(tagged->body);
  (void)read_bytes(v, kMessageRules);
  (void)read_text(v, kMessageRules);
  (void)diagnostic(v);
  (void)describe(v);
}

const Bytes kSample = test::unhex(
    "bf 64 74 79 70 65 61 61 63 6b 65 79 9f 01 38 63 5f 42 01 02 ff 7f 61 61 ff"
    " c1 fb 3f f8 00 00 00 00 00 00 a1 f6 f7 ff 20 00 ff");

TEST(CborHostile, EveryTruncationOfAValidItemFails) {
  ASSERT_TRUE(decode(kSample).ok()) << decode(kSample).error();
  for (std::size_t n = 0; n + 1 < kSample.size(); ++n) {
    Bytes cut(kSample.begin(), kSample.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(decode(cut).ok()) << n;
  }
}

TEST(CborHostile, HugeLengthPrefixesAreRefusedBeforeAllocating) {
  // Each claims up to 2^64-1 units with almost nothing behind it.
  for (const char* hex :
       {"5bffffffffffffffff", "7bffffffffffffffff00", "9bffffffffffffffff", "bbffffffffffffffff",
        "5f5bffffffffffffffff", "9f9affffffff", "7a7fffffff", "81bbffffffffffffffff"}) {
    auto v = decode(test::unhex(hex));
    EXPECT_FALSE(v.ok()) << hex;
  }
}

TEST(CborHostile, RandomBytesNeverCrash) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 20000; ++round) {
    Bytes input(rng() % 48);
    for (auto& b : input)
      b = static_cast<std::uint8_t>(rng());
    auto v = decode(input);
    if (v)
      read_everything(*v);
  }
}

TEST(CborHostile, MutatedItemsNeverCrash) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    Bytes input = kSample;
    for (int k = 0; k < 3; ++k)
      input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
    auto v = decode(input);
    if (v)
      read_everything(*v);
  }
}

}  // namespace
}  // namespace uvo::cbor
