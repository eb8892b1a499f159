/*
 * Runs a table of request lines through parse_request_line. Arguments that are an object, array or
 * string come back as the exact text after the colon, spaces included. Numbers, booleans and null
 * are written out again, and a missing "args" reads as "{}". A null command marks a refused line,
 * whose error text is compared instead.
 */
#include "tests/app/request_line.h"

#include <gtest/gtest.h>

#include <string>

namespace uvo {
namespace {

struct LineCase {
  const char* line;
  const char* command;  // null when refused
  const char* args_or_error;
};

TEST(RequestLine, ReadsTheNameAndTheArgumentsAsWritten) {
  // In the second case the text starts right behind the colon, so the two spaces before ["q"]
  // stay.
  const LineCase cases[] = {
      {R"({"cmd":"a","args":{"x": [1, "y"]}})", "a", R"({"x": [1, "y"]})"},
      {R"({"args" :  ["q"] , "cmd":"a"})", "a", R"(  ["q"])"},
      {R"({"cmd":"a","args":"text"})", "a", R"("text")"},
      {R"({"cmd":"a"})", "a", "{}"},
      // A number's end lies past it: written out, never with what follows.
      {R"({"cmd":"a","args":6})", "a", "6"},
      {R"({"cmd":"a","args":-12 })", "a", "-12"},
      {R"({"cmd":"a","args":2.50})", "a", "2.50"},
      {R"({"cmd":"a","args":true})", "a", "true"},
      {R"({"cmd":"a","args":null})", "a", "null"},
      {R"([1])", nullptr, "bad request: not an object"},
      {R"({"cmd":1})", nullptr, R"(bad request: "cmd" must be a string)"},
  };
  for (const LineCase& c : cases) {
    auto request = parse_request_line(c.line);
    if (c.command == nullptr) {
      ASSERT_FALSE(request.ok()) << c.line;
      EXPECT_EQ(request.error(), c.args_or_error) << c.line;
      continue;
    }
    ASSERT_TRUE(request.ok()) << c.line;
    EXPECT_EQ(request->command, c.command) << c.line;
    EXPECT_EQ(request->args_json, c.args_or_error) << c.line;
  }
}

}  // namespace
}  // namespace uvo
