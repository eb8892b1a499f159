// Bad bytes must end in an error, never a crash, an over-read or a huge
// allocation; the sanitizer build runs these too.
#include <gtest/gtest.h>

#include <random>

#include "base/cbor_record.h"
#include "base/cbor_tagged_union.h"
#include "tests/support/cbor_test_util.h"
#include "tests/support/cbor_tree.h"

namespace uvo::cbor {
namespace {

// Exercises the reader on every input, checked or not, so that its paths
// see odd items too, and the tree on whatever decodes.
void read_everything(std::span<const std::uint8_t> input) {
  constexpr std::string_view tags[] = {"a", "b"};
  const UnionShape shape{"internally tagged enum X", tags, kMessageRules};
  Cursor union_cursor(input);
  auto tagged = read_tagged(union_cursor, shape);
  if (tagged)
    (void)read_unit_body(tagged->body);
  Cursor bytes_cursor(input), text_cursor(input);
  (void)read_bytes(bytes_cursor, kMessageRules);
  (void)read_text(text_cursor, kMessageRules);
  (void)describe(input);
  if (auto v = decode(input))
    (void)diagnostic(*v);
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
    read_everything(input);
  }
}

TEST(CborHostile, MutatedItemsNeverCrash) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    Bytes input = kSample;
    for (int k = 0; k < 3; ++k)
      input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
    read_everything(input);
  }
}

// A borrowed tree is the owned one, and an input that fails, fails with the
// same text (the memory budget included) either way.
TEST(CborHostile, BorrowedDecodingMatchesOwned) {
  std::mt19937 rng(99);
  std::vector<Bytes> inputs;
  for (int round = 0; round < 5000; ++round) {
    Bytes input = kSample;
    for (int k = 0; k < 3; ++k)
      input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
    inputs.push_back(input);
  }
  // Many short strings against the budget, and one long string.
  Bytes strings = test::unhex("9a 00 01 00 00");
  for (int i = 0; i < 65536; ++i)
    strings.insert(strings.end(), {0x50, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  inputs.push_back(strings);
  inputs.push_back(Bytes(strings.begin(), strings.end() - 1));
  Bytes ones = test::unhex("9a 00 10 00 00");
  ones.resize(ones.size() + 0x100000, 0x41);
  ones.insert(ones.end(), {0x61, 'z'});
  inputs.push_back(ones);
  Bytes long_text = test::unhex("7a 00 01 00 00");
  long_text.resize(long_text.size() + 65536, 'x');
  inputs.push_back(long_text);
  for (const Bytes& input : inputs) {
    auto owned = decode(input);
    auto borrowed = decode_borrowed(input);
    ASSERT_EQ(owned.ok(), borrowed.ok());
    if (owned)
      EXPECT_TRUE(*owned == *borrowed) << diagnostic(*owned);
    else
      EXPECT_EQ(owned.error(), borrowed.error());
  }
}

// Every window of a spliced encoding holds the bytes of the plain one.
TEST(CborHostile, SplicedEncodingHoldsThePlainBytes) {
  Bytes big(70000), edge(kSpliceFrom), small(kSpliceFrom - 1);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < edge.size(); ++i)
    edge[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const Value item = Value::array({Value::bytes(big), Value::text("between"), Value::bytes(edge),
                                   Value::bytes(small), Value::bytes(big), Value::uint(5)});
  const Bytes plain = encode(item);
  SplicedEncoding spliced;
  Writer writer(spliced);
  write_value(item, writer);
  ASSERT_EQ(spliced.splices.size(), 3u);
  ASSERT_EQ(spliced.size(), plain.size());
  std::vector<std::size_t> cuts = {0, 1, plain.size() - 1, plain.size()};
  for (const auto& splice : spliced.splices)
    for (std::size_t at : {splice.at, splice.at + splice.bytes.size()})
      for (std::size_t offset : {at - 1, at, at + 1})
        cuts.push_back(offset);
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i)
    cuts.push_back(rng() % plain.size());
  for (std::size_t offset : cuts) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{65511}, plain.size()}) {
      count = std::min(count, plain.size() - std::min(offset, plain.size()));
      if (offset > plain.size())
        continue;
      std::vector<std::span<const std::uint8_t>> views;
      spliced.views(offset, count, views);
      Bytes joined;
      for (auto view : views)
        joined.insert(joined.end(), view.begin(), view.end());
      ASSERT_EQ(joined, Bytes(plain.begin() + offset, plain.begin() + offset + count))
          << offset << " " << count;
    }
  }
}

}  // namespace
}  // namespace uvo::cbor
