/*
 * Runs one table of byte strings through check_utf8, is_utf8 and utf8_lossy. Well-formed input
 * must pass and come back unchanged from the lossy form, and each malformed input must give its
 * exact error text and lossy form.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

// U+FFFD as UTF-8, which the lossy form puts in place of bad bytes.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, CheckTextsAndLossyForm) {
  struct Case {
    std::string bytes;
    const char* error;  // null when well-formed
    std::string lossy;
  };
  const std::string r = kReplacement;
  // The number of replacements follows the table: a sequence truncated at the end, or a four-byte
  // one cut short before 'z', gives one. The surrogate, overlong and beyond-U+10FFFF inputs give
  // one per byte: three, two and four.
  const Case cases[] = {
      {"", nullptr, ""},
      {"plain ascii", nullptr, "plain ascii"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x94\x91", nullptr, "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x94\x91"},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2", "ab" + r},
      {"\xC3", "incomplete utf-8 byte sequence from index 0", r},
      {"x\xE2\x82", "incomplete utf-8 byte sequence from index 1", "x" + r},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0", r + "x"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0", r + r + r},  // surrogate
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0", r + r},          // overlong
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", r + r + r + r},
      {"a\xF0\x9F\x94z", "invalid utf-8 sequence of 3 bytes from index 1", "a" + r + "z"},
  };
  for (const Case& c : cases) {
    auto checked = check_utf8(c.bytes);
    if (c.error == nullptr)
      EXPECT_TRUE(checked.ok()) << c.bytes;
    else
      EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error);
    // is_utf8 must agree with check_utf8 on every row.
    EXPECT_EQ(is_utf8(c.bytes), c.error == nullptr) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

}  // namespace
}  // namespace uvo
