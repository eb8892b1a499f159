/*
 * Checks to_hex and hex_to_bytes. Writing gives two lower-case digits per byte. Reading succeeds
 * only when the text holds exactly two digits for each output byte; otherwise it reports the index
 * of the first byte it could not fill.
 */
#include "base/hex.h"

#include <array>

#include <gtest/gtest.h>

namespace uvo {
namespace {

TEST(Hex, WritesTwoLowerCaseDigitsAByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_hex(std::string_view("a\n")), "610a");
  EXPECT_EQ(to_hex(std::string_view()), "");
}

TEST(Hex, ReadsExactlyTheDigitsOfEveryByte) {
  struct Case {
    std::string text;
    std::optional<std::size_t> bad_byte;  // none when it reads
  };
  // A bad digit names the byte it falls in, and text that stops short names the first unfilled
  // byte. Extra text names index 4, just past the output. Either letter case reads.
  const Case cases[] = {
      {"00ff7Fa0", std::nullopt},
      {"00fF7fA0", std::nullopt},
      {"0g007fa0", 0},
      {"00ff7fa:", 3},
      {"00 ff7fa0", 1},
      {"00+f7fa0", 1},
      {"00ff\xC3\xA4", 2},
      {"00ff7fa", 3},    // runs short inside a byte
      {"00ff", 2},       // runs short
      {"00ff7fa0b", 4},  // goes on
      {"00ff7fa0bb", 4},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 4> out{};
    auto read = hex_to_bytes(c.text, out);
    if (!c.bad_byte) {
      ASSERT_TRUE(read) << c.text;
      EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x00, 0xff, 0x7f, 0xa0}));
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), *c.bad_byte) << c.text;
    }
  }
  EXPECT_TRUE(hex_to_bytes("", {}));
  EXPECT_EQ(hex_to_bytes("00", {}).error(), 0u);
}

}  // namespace
}  // namespace uvo
