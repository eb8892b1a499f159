/*
 * Checks that shorten_quoted keeps text of up to 256 characters whole and cuts longer text after
 * its 256th character, adding an ellipsis. Characters are counted rather than bytes.
 */
#include "base/quoted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace uvo {
namespace {

// The ellipsis is U+2026 as its three UTF-8 bytes, and it is appended whenever text is cut.
const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kEuro = "\xE2\x82\xAC";  // three bytes, one character

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

TEST(QuotedText, ShortPartsStayWholeAndLongOnesAreCutAtACharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  // Worked cut: 255 a's, a euro and a b make 257 characters, so the cut falls after the euro and
  // its three bytes stay together. Each of the 300 0xFF bytes counts as one character, so 256 are
  // kept.
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "Ping", "Ping"},
      {"exactly 256 ASCII", repeat("a", 256), repeat("a", 256)},
      {"257 ASCII", repeat("a", 257), repeat("a", 256) + kEllipsis},
      {"256 three-byte characters", repeat(kEuro, 256), repeat(kEuro, 256)},
      {"257 three-byte characters", repeat(kEuro, 257), repeat(kEuro, 256) + kEllipsis},
      {"a character across the cut", repeat("a", 255) + kEuro + "b",
       repeat("a", 255) + kEuro + kEllipsis},
      {"ill-formed bytes count one each", repeat("\xFF", 300), repeat("\xFF", 256) + kEllipsis},
      {"1 MiB", repeat("x", 1 << 20), repeat("x", 256) + kEllipsis},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shorten_quoted(c.text), c.shown) << c.what;
}

}  // namespace
}  // namespace uvo
