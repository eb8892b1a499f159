/*
 * Tests splitting an encoded message into fragments and joining them again with Reassembler. Each
 * fragment is an 8-byte header, the total length then the index as big-endian 32-bit numbers,
 * followed by at most kMaxFragmentChunk bytes. feed returns true once the announced total has
 * arrived, and take then yields the joined bytes. Bad sequences surface as errors, most of them
 * wrapped as transport decrypt failures.
 */
#include <gtest/gtest.h>

#include "pairing/lan_fragments.h"
#include "pairing/lan_messages.h"
#include "tests/support/cbor_test_util.h"
#include "tests/support/lan_test_util.h"

namespace uvo {
namespace {

// Builds a frame by hand: the header for total and index, then chunk filler bytes. With chunk 0 it
// is the header alone, used for comparison.
Bytes fragment(std::uint32_t total, std::uint32_t index, std::size_t chunk) {
  Bytes f;
  for (std::uint32_t v : {total, index}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      f.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  f.insert(f.end(), chunk, 0x5a);
  return f;
}

TEST(LanFragments, PingTravelsAsOneFragmentOf22Bytes) {
  auto fragments = test::fragment_message(test::encode(UvoMessage(Ping{})));
  ASSERT_TRUE(fragments.ok());
  ASSERT_EQ(fragments->size(), 1u);
  // The header announces 14 bytes at index 0, followed by the 14-byte encoding.
  EXPECT_EQ(to_hex((*fragments)[0]),
            "0000000e00000000a16474797065677069"
            "6e672d7631");
}

struct SplitCase {
  std::size_t size;
  std::size_t count;
  std::size_t last_chunk;
};

TEST(LanFragments, CutsIntoChunksOf65511Bytes) {
  const SplitCase cases[] = {
      {0, 1, 0},     {1, 1, 1},          {65511, 1, 65511},
      {65512, 2, 1}, {131022, 2, 65511}, {1052672, 17, 4496},
  };
  // The count is size / 65511 rounded up, with one fragment even for empty input. 1052672 = 16 ×
  // 65511 + 4496, which gives 17 fragments, the last holding 4496 bytes.
  for (const auto& c : cases) {
    Bytes encoded(c.size);
    for (std::size_t i = 0; i < c.size; ++i)
      encoded[i] = static_cast<std::uint8_t>(i * 7);
    auto fragments = test::fragment_message(encoded);
    ASSERT_TRUE(fragments.ok()) << c.size;
    ASSERT_EQ(fragments->size(), c.count) << c.size;
    Bytes joined;
    for (std::size_t i = 0; i < fragments->size(); ++i) {
      const Bytes& f = (*fragments)[i];
      // Every fragment but the last carries a full chunk.
      std::size_t chunk = i + 1 < c.count ? kMaxFragmentChunk : c.last_chunk;
      ASSERT_EQ(f.size(), 8 + chunk) << c.size << " #" << i;
      EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), fragment(c.size, i, 0)) << c.size << " #" << i;
      joined.insert(joined.end(), f.begin() + 8, f.end());
    }
    EXPECT_EQ(joined, encoded) << c.size;

    Reassembler r;
    for (std::size_t i = 0; i < fragments->size(); ++i) {
      auto done = r.feed((*fragments)[i]);
      ASSERT_TRUE(done.ok()) << done.error().display();
      // feed reports completion only on the last fragment.
      EXPECT_EQ(*done, i + 1 == c.count);
    }
    EXPECT_EQ(r.take(), encoded);
  }
}

TEST(LanFragments, RefusesAnEncodingOverTheLimit) {
  // The limit is 1052672 encoded bytes. One more is refused before splitting, with a too_large
  // error carrying both numbers.
  auto fragments = test::fragment_message(Bytes(1052673));
  ASSERT_FALSE(fragments.ok());
  EXPECT_EQ(fragments.error(), PairingError::too_large(1052673, 1052672));
}

struct ReassemblyCase {
  const char* name;
  std::vector<Bytes> frames;
  std::string outcome;  // "done <size>", "waiting", or the error's display
};

TEST(LanFragments, ReassemblyChecksEveryFragment) {
  const std::string decrypt = "transport message decrypt failed: ";
  const ReassemblyCase cases[] = {
      {"whole in one", {fragment(3, 0, 3)}, "done 3"},
      {"in three with an empty chunk",
       {fragment(4, 0, 1), fragment(4, 1, 0), fragment(4, 2, 3)},
       "done 4"},
      {"still waiting", {fragment(10, 0, 4), fragment(10, 1, 4)}, "waiting"},
      {"zero announced ends at once", {fragment(0, 0, 0)}, "done 0"},
      {"first too short", {Bytes(7)}, decrypt + "fragment too short: 7 bytes"},
      {"later too short", {fragment(9, 0, 1), Bytes(3)}, decrypt + "fragment too short: 3 bytes"},
      {"first not 0", {fragment(5, 1, 5)}, decrypt + "expected fragment 0, got 1"},
      {"announces too much",
       {fragment(1052673, 0, 10)},
       "transport message too large: 1052673 bytes (max 1052672)"},
      {"announces the most", {fragment(1052672, 0, 10)}, "waiting"},
      {"other total",
       {fragment(9, 0, 1), fragment(8, 1, 1)},
       decrypt + "fragment total_len mismatch: 8 vs 9"},
      {"out of order",
       {fragment(200000, 0, 65511), fragment(200000, 2, 65511)},
       decrypt + "out-of-order fragment: got 2, expected 1"},
      {"repeated fragment",
       {fragment(9, 0, 1), fragment(9, 0, 1)},
       decrypt + "out-of-order fragment: got 0, expected 1"},
      {"first carries more than announced",
       {fragment(10, 0, 12)},
       decrypt + "reassembled length 12 != expected 10"},
      {"last carries more than the rest",
       {fragment(10, 0, 6), fragment(10, 1, 6)},
       decrypt + "reassembled length 12 != expected 10"},
      {"zero announced, bytes carried",
       {fragment(0, 0, 2)},
       decrypt + "reassembled length 2 != expected 0"},
  };
  // Completion comes from the byte count reaching the total, not from the fragment count. An empty
  // middle chunk is fine, and zero announced ends on fragment 0. A chunk that overshoots fails at
  // once with the reassembled length. The size limit is its own error rather than a decrypt
  // failure. Index 0 must come first, and each later index must be one higher.
  for (const auto& c : cases) {
    Reassembler r;
    std::string outcome = "waiting";
    for (const Bytes& frame : c.frames) {
      auto done = r.feed(frame);
      if (!done) {
        outcome = done.error().display();
        break;
      }
      // take is called as soon as feed reports completion.
      if (*done)
        outcome = "done " + std::to_string(r.take().size());
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace uvo
