/*
 * Checks the JSON reader. Document::parse and parse_value build trees, and read_record_text fills
 * a record through a field table. Record reads accept any key order and skip unknown keys without
 * inspecting them, while their failures name a line and column. Syntax errors keep the parser's
 * wording but never quote input text, and nesting is limited. The quick parse_value reader is
 * compared against the library parser on random and well-formed texts, with offsets and errors
 * included.
 */
#include "base/json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <type_traits>

#include "base/json_record.h"
#include "tests/support/json_library_parse.h"

namespace uvo::json {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Pair {
  std::string a;
  std::uint64_t b = 0;
};
// b is optional and a is required, so a text with only b fails on a.
const Field<Pair> kPairFields[] = {text_field(&Pair::a, "a"),
                                   uint_field(&Pair::b, "b", Presence::Optional)};
constexpr Record<Pair> kPair{{"a record"}, kPairFields};

// Reads {"a": string, "b": u64} with "a" required, for the reader's texts.
Result<std::pair<std::string, std::uint64_t>> read_record(std::string_view text) {
  auto pair = read_record_text(text, kPair);
  if (!pair)
    return pair.failure();
  return std::pair(pair->a, pair->b);
}

TEST(JsonReader, ReadsRecordsWithUnknownKeysAndAnyOrder) {
  // The largest u64 reads exactly, and the nested records under the unknown key x are skipped.
  auto record = read_record(R"({"x": {"a": [1, {"b": 2}]}, "b": 18446744073709551615, "a": "é"})");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->first, "é");
  EXPECT_EQ(record->second, 18446744073709551615u);
}

TEST(JsonReader, ErrorTextsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{\n  \"b\": 1\n}", "missing field `a` at line 3, column 1"},
      {"{\"a\": \"x\", \"a\": \"y\"}", "duplicate field `a` at line 1, column 14"},
      {R"({"a": 5})", "invalid type: an integer, expected a string at line 1, column 8"},
      {R"({"a": "x", "b": -1})", "invalid value: a negative integer, expected a non-negative"},
      {R"({"a": "x", "b": 1.5})", "invalid type: a floating-point number, expected a non-neg"},
      {R"({"a": "x", "b": 99999999999999999999})", "invalid type: a floating-point number"},
      {R"({"a": "x", "b": "7"})", "invalid type: a string, expected a non-negative integer"},
      {R"(["a"])", "invalid type: an array, expected a record at line 1, column 5"},
  };
  for (const Case& c : cases) {
    auto record = read_record(c.text);
    ASSERT_FALSE(record) << c.text;
    EXPECT_THAT(record.error(), StartsWith(c.error)) << c.text;
  }
}

TEST(JsonReader, DuplicatesInSkippedValuesAreNotLookedAt) {
  // The inner duplicate q sits in a skipped value, so it never fails the read.
  EXPECT_TRUE(read_record(R"({"a": "x", "z": {"q": 1, "q": 2}})"));
}

TEST(JsonReader, SyntaxErrorsUseTheParsersOwnText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input"},
      {R"({"a": "x"} x)",
       "parse error at line 1, column 12: syntax error while parsing value - "
       "invalid literal; expected end of input"},
      {"{\"a\": \"\xff\"}",
       "parse error at line 1, column 8: syntax error while parsing value - "
       "invalid string: ill-formed UTF-8 byte"},
  };
  for (const Case& c : cases) {
    auto document = Document::parse(c.text);
    ASSERT_FALSE(document) << c.text;
    EXPECT_THAT(document.error(), StartsWith(c.error)) << c.text;
  }
}

// The parser quotes what it read since the last string began; that string
// may be a key or a phrase, so no syntax error shows any of it.
TEST(JsonReader, SyntaxErrorsNeverQuoteTheText) {
  // Each text breaks inside or just after the secret string. The checks require that no "last
  // read" excerpt, and not even the secret's first two characters, appear in the error.
  const std::string secret = "QzJecaJ4QYopyV0fpPMsjf";
  const std::string open = R"({"secret": ")" + secret;
  const std::string texts[] = {
      open + R"("} x)",
      open + R"(", x})",
      open + R"(\q"})",
      open + R"(\u12"})",
      open + "\x01\"}",
      open + "\xc3\"}",
      open,
      R"({"secret": )" + secret + "}",
      R"({"secret": t)" + secret + "}",
  };
  for (const std::string& text : texts) {
    auto document = Document::parse(text);
    ASSERT_FALSE(document) << text;
    EXPECT_THAT(document.error(), StartsWith("parse error at line 1, column ")) << text;
    EXPECT_THAT(document.error(), Not(HasSubstr("last read"))) << document.error();
    EXPECT_THAT(document.error(), Not(HasSubstr(secret.substr(0, 2)))) << document.error();
  }
}

TEST(JsonReader, WhiteSpaceAfterTheValueIsFine) {
  EXPECT_TRUE(read_record("{\"a\": \"x\"} \n\t "));
}

TEST(JsonReader, RefusesNestingTooDeepToFreeSafely) {
  std::string deep(100000, '[');
  auto document = Document::parse(deep);
  ASSERT_FALSE(document);
  // Column 129 means the 129th bracket is the one refused, so Document::parse allows at most 128
  // levels.
  EXPECT_THAT(document.error(), HasSubstr("recursion limit exceeded at line 1, column 129"));
  EXPECT_TRUE(Document::parse(std::string(100, '[') + std::string(100, ']')));
  // parse_value refuses 200 levels and reports its limit without a position.
  EXPECT_FALSE(parse_value(std::string(200, '[') + std::string(200, ']')).ok());
  EXPECT_EQ(parse_value(deep).error(), "recursion limit exceeded");
}

TEST(JsonReader, KeepsDuplicatesAndOrder) {
  // dump reproduces duplicates, member order and a number's source text, as 1.50 shows.
  auto tree = parse_value(R"( {"b":1,"a":[true,null,-2,1.50],"b":"x\n"} )");
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree->count("b"), 2u);
  EXPECT_EQ(dump(*tree), R"({"b":1,"a":[true,null,-2,1.50],"b":"x\n"})");
  // Anything other than white space after the value is refused.
  EXPECT_FALSE(parse_value("{} x").ok());
}

// The whole tree, byte offsets included, as one text for comparing.
std::string shape(const Value& value) {
  // Each node starts with its alternative index and end offset, so two trees match only if their
  // types and positions agree. Strings are prefixed with their length so that their content cannot
  // be mistaken for the markup around it.
  std::string out = std::to_string(value.data.index()) + "@" + std::to_string(value.end);
  std::visit(
      [&](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, std::uint64_t>)
          out += "=" + std::to_string(data);
        else if constexpr (std::is_same_v<T, Float>)
          out += "=" + data.text;
        else if constexpr (std::is_same_v<T, std::string>)
          out += "=" + std::to_string(data.size()) + ":" + data;
        else if constexpr (std::is_same_v<T, Array>)
          for (const Value& item : data)
            out += "[" + shape(item) + "]";
        else if constexpr (std::is_same_v<T, Object>)
          for (const Member& member : data)
            out += "{" + member.key + "@" + std::to_string(member.key_end) + ":" +
                   shape(member.value) + "}";
      },
      value.data);
  return out;
}

std::string outcome(const Result<Value>& parsed) {
  // Errors are prefixed so that an error text can never equal a tree's rendering.
  return parsed ? shape(*parsed) : "error: " + parsed.error();
}

// The quick reader and the library's parser give the same tree, or the same
// error, for texts of every kind, well-formed or not.
TEST(JsonReader, QuickReadingMatchesTheLibrary) {
  // The fixed seed makes the generated texts the same on every run, so a failure can be
  // reproduced.
  std::mt19937 random(77);
  // The pieces cover escapes, surrogate pairs and a lone surrogate, invalid UTF-8, a control
  // character, a leading zero, the bounds of u64 and i64, and truncated literals.
  const std::string pieces[] = {"{",
                                "}",
                                "[",
                                "]",
                                ",",
                                ":",
                                " ",
                                "\n",
                                "\"k\"",
                                "\"\"",
                                "\"a\\\"b\\\\c\\/\\b\\f\\n\\r\\t\"",
                                "\"\\u00e9\\u20ac\\u0041\"",
                                "\"\\ud83d\\ude00\"",
                                "\"\\ud800\"",
                                "\"é€😀\"",
                                "\"\xff\"",
                                "\"\x01\"",
                                "\"\\x\"",
                                "0",
                                "-0",
                                "7",
                                "-12",
                                "01",
                                "1.5",
                                "2e3",
                                "-",
                                "18446744073709551615",
                                "18446744073709551616",
                                "-9223372036854775808",
                                "-9223372036854775809",
                                "true",
                                "false",
                                "null",
                                "tru",
                                "nul"};
  // The fixed texts cover empty input, a byte-order mark, 127 and 128 levels of nesting, and
  // duplicate keys in nested objects.
  std::vector<std::string> texts = {"",
                                    " ",
                                    "{}",
                                    "[]",
                                    "\xef\xbb\xbf[1]",
                                    std::string(127, '[') + std::string(127, ']'),
                                    std::string(128, '[') + std::string(128, ']'),
                                    R"({"a":{"b":[1,{"c":"d"}]},"a":2})"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Each random text joins 0 to 11 pieces.
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i)
      text += pieces[random() % std::size(pieces)];
    texts.push_back(text);
  }
  // Well-formed documents too, which random pieces seldom make.
  for (int round = 0; round < 2000; ++round) {
    std::string text = "{";
    const int count = static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i) {
      // Keys are drawn from only three names, so duplicates are common.
      text += (i ? ", " : "") + std::string("\"k") + std::to_string(random() % 3) + "\" : ";
      const std::string values[] = {"[1, -2, \"x\"]",
                                    "{\"n\": null}",
                                    "\"\\u00e9\\n\"",
                                    "18446744073709551615",
                                    "-0",
                                    "true",
                                    "[]",
                                    "3.25"};
      text += values[random() % std::size(values)];
    }
    texts.push_back(text + "}");
  }
  for (const std::string& text : texts)
    ASSERT_EQ(outcome(parse_value(text)), outcome(test::parse_value_with_library(text))) << text;
}

}  // namespace
}  // namespace uvo::json
