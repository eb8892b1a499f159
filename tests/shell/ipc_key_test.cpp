/*
 * Checks the Z85 encoder against fixed byte-to-text pairs, and checks that make_ipc_key gives a
 * fresh 20-character key on each call.
 */
#include "shell/ipc_key.h"

#include <gtest/gtest.h>

#include <array>

namespace uvo {
namespace {

TEST(IpcKey, Z85MatchesTheReferenceVector) {
  const std::array<unsigned char, 8> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  const std::array<unsigned char, 4> extremes = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(extremes), "%nSc0");
}

TEST(IpcKey, TwentyCharactersAndFreshEachTime) {
  auto first = make_ipc_key(), second = make_ipc_key();
  ASSERT_TRUE(first.ok() && second.ok());
  // 20 characters is the Z85 length of 16 bytes, since Z85 writes each 4 bytes as 5 characters.
  EXPECT_EQ(first->size(), 20u);
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace uvo
