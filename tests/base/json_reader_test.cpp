#include "json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace uvo::json {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Reads {"a": string, "b": u64} with "a" required, for the reader's texts.
Result<std::pair<std::string, std::uint64_t>> read_record(std::string_view text) {
  auto document = Document::parse(text);
  if (!document)
    return document.failure();
  Reader reader(*document);
  auto fields = reader.fields<2>(document->root(), {"a", "b"}, "a record");
  if (!fields)
    return fields.failure();
  auto a = reader.required((*fields)[0], "a", document->root());
  if (!a)
    return a.failure();
  auto text_a = reader.string(**a);
  if (!text_a)
    return text_a.failure();
  std::uint64_t b = 0;
  if ((*fields)[1] != nullptr) {
    auto number = reader.unsigned64(*(*fields)[1]);
    if (!number)
      return number.failure();
    b = *number;
  }
  return std::pair(*text_a, b);
}

TEST(JsonReader, ReadsRecordsWithUnknownKeysAndAnyOrder) {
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
  const std::string secret = "QzVjcmV0LWtleS1ieXRlcw";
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
  EXPECT_THAT(document.error(), HasSubstr("recursion limit exceeded at line 1, column 129"));
  EXPECT_TRUE(Document::parse(std::string(100, '[') + std::string(100, ']')));
  EXPECT_FALSE(parse_value(std::string(200, '[') + std::string(200, ']')).ok());
  EXPECT_EQ(parse_value(deep).error(), "recursion limit exceeded");
}

TEST(JsonReader, KeepsDuplicatesAndOrder) {
  auto tree = parse_value(R"( {"b":1,"a":[true,null,-2,1.50],"b":"x\n"} )");
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree->count("b"), 2u);
  EXPECT_EQ(dump(*tree), R"({"b":1,"a":[true,null,-2,1.50],"b":"x\n"})");
  EXPECT_FALSE(parse_value("{} x").ok());
}

}  // namespace
}  // namespace uvo::json
