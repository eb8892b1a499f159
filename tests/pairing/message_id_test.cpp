#include "pairing/message_id.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

TEST(MessageId, SixteenDigitsOfNanosThenEightOfPid) {
  system_clock::time_point at{
      std::chrono::duration_cast<system_clock::duration>(nanoseconds(0x17f0a1b2c3d4e5f6))};
  std::string id = message_id_at(at, 0x1a2b);
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(id.substr(16), "00001a2b");
  EXPECT_EQ(id.substr(0, 16),
            message_id_at(at, 0).substr(0, 16));  // the pid never shifts the clock digits
}

TEST(MessageId, BeforeTheEpochCountsAsZero) {
  system_clock::time_point before = system_clock::time_point{} - std::chrono::hours(24);
  EXPECT_EQ(message_id_at(before, 7), "000000000000000000000007");
  EXPECT_EQ(millis_at(before), 0u);
}

TEST(MessageId, NowIsLowerCaseHex) {
  std::string id = new_message_id();
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_GT(now_millis(), 1'600'000'000'000u);
}

TEST(MessageId, MillisRoundDown) {
  system_clock::time_point at{
      std::chrono::duration_cast<system_clock::duration>(nanoseconds(1'700'000'000'999'999'999))};
  EXPECT_EQ(millis_at(at), 1'700'000'000'999u);
}

}  // namespace
}  // namespace uvo
