#include "pairing/safety_number.h"

#include <gtest/gtest.h>

#include "tests/support/test_bytes.h"

namespace uvo {
namespace {

using test::filled_key;

// The check value was computed outside this project with Python's hashlib.
TEST(SafetyNumber, MatchesTheKnownValueInEitherOrder) {
  EXPECT_EQ(safety_number(filled_key(0), filled_key(1)), "29146 15423 74317 73440 87318 97125");
  EXPECT_EQ(safety_number(filled_key(1), filled_key(0)), "29146 15423 74317 73440 87318 97125");
}

TEST(SafetyNumber, HasSixGroupsOfFiveDigits) {
  Key32 a = filled_key(0xab);
  Key32 b = filled_key(0xab);
  b[31] = 0x00;  // differs only in the last byte, which orders it first
  for (const auto& [x, y] : {std::pair{a, b}, std::pair{a, a}}) {
    std::string number = safety_number(x, y);
    ASSERT_EQ(number.size(), 35u);
    for (std::size_t i = 0; i < number.size(); ++i) {
      if ((i + 1) % 6 == 0)
        EXPECT_EQ(number[i], ' ') << number;
      else
        EXPECT_TRUE(number[i] >= '0' && number[i] <= '9') << number;
    }
  }
  EXPECT_EQ(safety_number(a, b), safety_number(b, a));
  EXPECT_NE(safety_number(a, b), safety_number(a, a));
}

}  // namespace
}  // namespace uvo
