/*
 * Checks message ids: 24 lower-case hex digits, sixteen taken from the clock in nanoseconds and
 * eight from the pid. Times before the epoch read as zero, and millisecond readings round down.
 * MessageIdSource must never repeat its clock digits, taking a clock that stands still or goes
 * back as the last value plus one, and must stay distinct across threads calling at once.
 */
#include "pairing/message_id.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace uvo {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

TEST(MessageId, SixteenDigitsOfNanosThenEightOfPid) {
  system_clock::time_point at{
      std::chrono::duration_cast<system_clock::duration>(nanoseconds(0x17f0a1b2c3d4e5f6))};
  std::string id = message_id_at(at, 0x1a2b);
  EXPECT_EQ(id.size(), 24u);
  // The pid 0x1a2b is padded with zeros to eight digits.
  EXPECT_EQ(id.substr(16), "00001a2b");
  EXPECT_EQ(id.substr(0, 16),
            message_id_at(at, 0).substr(0, 16));  // the pid never shifts the clock digits
}

TEST(MessageId, BeforeTheEpochCountsAsZero) {
  system_clock::time_point before = system_clock::time_point{} - std::chrono::hours(24);
  // Clamping to zero leaves sixteen zero clock digits before the padded pid 7.
  EXPECT_EQ(message_id_at(before, 7), "000000000000000000000007");
  EXPECT_EQ(millis_at(before), 0u);
}

TEST(MessageId, NowIsLowerCaseHex) {
  std::string id = new_message_id();
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A lower bound showing that now_millis reads the real clock in milliseconds.
  EXPECT_GT(now_millis(), 1'600'000'000'000u);
}

TEST(MessageId, MillisRoundDown) {
  system_clock::time_point at{
      std::chrono::duration_cast<system_clock::duration>(nanoseconds(1'700'000'000'999'999'999))};
  // The leftover 999,999,999 ns is cut to 999 ms, not carried into the next second.
  EXPECT_EQ(millis_at(at), 1'700'000'000'999u);
}

system_clock::time_point at_nanos(std::uint64_t nanos) {
  return system_clock::time_point{
      std::chrono::duration_cast<system_clock::duration>(nanoseconds(nanos))};
}

// The clock digits of each id a source gives for a run of clock readings.
TEST(MessageIdSource, NeverRepeatsWhenTheClockStandsStillOrGoesBack) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> readings;
    std::vector<std::uint64_t> counts;
  };
  // In the third case, after 500 the clock falls back to 20 and then 30, so the source gives 501
  // and 502. 900 is ahead of 502 again and is taken as read.
  const Case cases[] = {
      {"a running clock is taken as it reads", {100, 250, 900}, {100, 250, 900}},
      {"the same reading twice", {100, 100, 100}, {100, 101, 102}},
      {"a clock set back", {500, 20, 30, 900}, {500, 501, 502, 900}},
  };
  for (const Case& c : cases) {
    MessageIdSource source;
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      std::string id = source.next_at(at_nanos(c.readings[i]));
      EXPECT_EQ(id.substr(0, 16), message_id_at(at_nanos(c.counts[i]), 0).substr(0, 16))
          << c.name << ", id " << i;
      // The pid digits match those of a plain new id, so the source uses the same process id.
      EXPECT_EQ(id.substr(16), new_message_id().substr(16)) << c.name;
    }
  }
}

// Threads that read the clock at once used to make the same id twice, and
// a chat store keeps one message per id.
TEST(MessageIdSource, ThreadsAtOnceGetDistinctIds) {
  constexpr int kThreads = 8, kEach = 20000;
  MessageIdSource source;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (auto& ids : made)
    threads.emplace_back([&source, &ids] {
      for (int i = 0; i < kEach; ++i)
        ids.push_back(source.next());
    });
  for (std::thread& t : threads)
    t.join();
  std::set<std::string> distinct;
  for (const auto& ids : made)
    distinct.insert(ids.begin(), ids.end());
  // The 8 × 20000 = 160,000 ids must all differ; any repeat shrinks the set.
  EXPECT_EQ(distinct.size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace uvo
