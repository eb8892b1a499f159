/*
 * Checks that page_success and page_failure write the JSON answer the page receives exactly as
 * nlohmann::json would. That means parsing the value, wrapping it as an ok/value or ok/error
 * object, and dumping it compactly. library_success is the reference. Both fixed edge cases and
 * generated documents are compared byte for byte.
 */
#include "shell/page_answer.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <random>

namespace uvo {
namespace {

using nlohmann::json;

// What the bridge sent before it wrote answers itself: a parse and a dump.
std::string library_success(const std::string& text) {
  // Parsing without exceptions marks bad input as discarded instead of throwing. Any text that is
  // not exactly one JSON value therefore maps to kMalformedAnswer.
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded())
    return std::string(kMalformedAnswer);
  // The dump is compact (-1), does not escape non-ASCII text, and replaces invalid UTF-8 instead
  // of throwing. The library's default object sorts its names, so page_success must emit them in
  // that same order to match.
  return json{{"ok", true}, {"value", value}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(PageAnswer, SuccessMatchesTheLibrary) {
  // The cases cover the integer limits and one past them, negative zero, exponents, escapes and
  // surrogate pairs, repeated and empty names, deep nesting and surrounding whitespace.
  const std::string texts[] = {
      "null", "true", "0", "-0", "-12", "18446744073709551615", "18446744073709551616",
      "-9223372036854775809", "1.5", "-0.0", "1e2", "1E400", "0.1", "5.960464477539063e-08",
      R"("")", R"("a\"b\\c\/d\u00e9\ud83d\ude00\u0001\n")", "[]", "{}", " [ 1 , 2 ] ",
      R"({"b":1,"a":[true,{"z":null,"y":"x"}],"":0})", R"({"k":1,"k":2,"j":{"k":3,"k":[4]}})",
      R"({"\u0000":1,"é":2,"e":3,"E":4})", R"([[[[[]]]],{"a":{"b":{}}}])",
      R"([{"id":"1","peer_name":"a","trust":"verified","peer_addrs":["x","y"]},{}])",
      R"({"a":1,"b":2,"c":{"d":[3]}})", R"({"b":1,"a":2,"b":3})", "[-0,01]", "18446744073709551615",
      "-9223372036854775808", "[truex]", "nul", "[1,2", "\xef\xbb\xbf[1]",
      // Not one value: the malformed answer.
      "", "   ", "[1,]", "{\"a\"}", "01", "nan", "\"\xff\"", R"("\ud800")", "[1] 2", "'x'"};
  for (const std::string& text : texts)
    EXPECT_EQ(page_success(text), library_success(text)) << text;
}

// Random documents of every kind of value, nested, with repeated names.
TEST(PageAnswer, SuccessMatchesTheLibraryOnRandomDocuments) {
  // The fixed seed makes every run generate the same 2000 documents, so a failing one can be
  // reproduced.
  std::mt19937 random(2024);
  const std::string scalars[] = {"null",
                                 "false",
                                 "7",
                                 "-3",
                                 "2.50",
                                 "1e-7",
                                 R"("s")",
                                 R"("\t\"é")",
                                 "123456789012345678901",
                                 R"("\u001f\/")",
                                 "-9223372036854775808",
                                 "0",
                                 R"("\u000a")"};
  const std::string names[] = {R"("a")", R"("b")",      R"("ab")", R"("B")",
                               R"("")",  R"("\u00e9")", R"("é")",  R"("z\n")"};
  // Three of the six choices are empty, so most separators carry no whitespace.
  const std::string spaces[] = {"", "", "", " ", "\n\t", "\r "};
  auto space = [&] { return spaces[random() % std::size(spaces)]; };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    // Below depth 3 the kind is drawn at random: 0 gives a scalar, 1 an array, 2 an object, each
    // container with zero to four members. Past depth 3 only scalars are chosen, which ends the
    // recursion.
    int kind = depth > 3 ? 0 : static_cast<int>(random() % 3);
    if (kind == 0)
      return scalars[random() % std::size(scalars)];
    int count = static_cast<int>(random() % 5);
    std::string text = kind == 1 ? "[" : "{";
    for (int i = 0; i < count; ++i) {
      if (i > 0)
        text += space() + "," + space();
      if (kind == 2)
        text += names[random() % std::size(names)] + space() + ":" + space();
      text += value(depth + 1);
    }
    return text + space() + (kind == 1 ? "]" : "}");
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text = value(0);
    // ASSERT stops at the first mismatch and prints the document that caused it.
    ASSERT_EQ(page_success(text), library_success(text)) << text;
  }
}

TEST(PageAnswer, FailureMatchesTheLibrary) {
  // The last text holds an invalid UTF-8 sequence, which both sides must replace the same way.
  for (std::string text : {"", "plain", "q\"uote\n", "é", "bad \xc3("})
    EXPECT_EQ(
        page_failure(text),
        json({{"ok", false}, {"error", text}}).dump(-1, ' ', false, json::error_handler_t::replace))
        << text;
}

}  // namespace
}  // namespace uvo
