#include "base/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

namespace uvo::json {
namespace {

// nlohmann's own dump of the string, or its error text.
std::string library_dump(const std::string& text) {
  try {
    return nlohmann::json(text).dump();
  } catch (const nlohmann::json::exception& error) {
    return "error: " + library_message(error.what());
  }
}

std::string our_dump(const std::string& text) {
  std::string out;
  auto written = append_quoted(out, text);
  return written ? out : "error: " + written.error();
}

TEST(JsonText, MatchesTheLibraryOnEdgeCases) {
  std::vector<std::string> texts = {"",  "plain ascii",     "\x7f", "é", "李小龍",
                                    "👋", "\xf4\x8f\xbf\xbf"};
  for (int c = 0; c < 0x20; ++c)
    texts.push_back(std::string("ab") + static_cast<char>(c) + "cd");
  // Malformed: stray continuation, overlong, surrogate, beyond U+10FFFF,
  // truncated at the end and in the middle.
  for (std::string bad : {"\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ab\xe2\x82",
                          "\xe2\x82z", "\xff"}) {
    texts.push_back(bad);
    texts.push_back(std::string(37, 'x') + bad + "tail");
  }
  for (const std::string& text : texts)
    EXPECT_EQ(our_dump(text), library_dump(text)) << text;
}

// Random texts mixing every kind of byte, placed across the wide steps.
TEST(JsonText, MatchesTheLibraryOnRandomTexts) {
  std::mt19937 random(12345);
  const std::string pieces[] = {"a", "\"", "\\",   "\n", "\x01", "\x1f", "é",
                                "€", "😀",  "\x7f", " ",  "\xc3", "\x80"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int length = static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) {
      if (random() % 4 == 0)
        text += pieces[random() % std::size(pieces)];
      else
        text += static_cast<char>('a' + random() % 26);
    }
    ASSERT_EQ(our_dump(text), library_dump(text)) << text;
  }
}

// One byte that needs escaping or a look of its own, at every place of
// texts that end within a wide step, where the last step overlaps the one
// before it.
TEST(JsonText, FindsASpecialByteAtEveryPlace) {
  for (const std::string special : {"\"", "\\", "\x01", "\x1f", "\xc3\xa9", "\x80"}) {
    for (std::size_t length = 15; length <= 49; ++length) {
      for (std::size_t at = 0; at + special.size() <= length; ++at) {
        std::string text(length, 'x');
        text.replace(at, special.size(), special);
        ASSERT_EQ(our_dump(text), library_dump(text)) << length << " " << at;
      }
    }
  }
}

// The lossy form writes what json_text writes for the string, malformed
// UTF-8 included, after what `out` held already.
TEST(JsonText, LossyQuotingMatchesJsonText) {
  for (std::string text : {"plain", "tab\there \"q\"", "é😀", "\x80", "ab\xe2\x82", "x\xff\x01y"}) {
    std::string out = "[1,";
    append_quoted_lossy(out, text);
    EXPECT_EQ(out, "[1," + json_text(nlohmann::json(text))) << text;
  }
}

}  // namespace
}  // namespace uvo::json
