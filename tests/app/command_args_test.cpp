/*
 * Checks how CommandArgs parses a command's JSON argument object and reads key `k` as text,
 * optional text, bytes, a list of texts or a save payload, down to the exact error text. Each
 * table row pairs an argument object with the error expected after a fixed prefix, or null for
 * success. check parses the row, runs one read on it and reduces both steps to a single string to
 * compare.
 */
#include "app/command_args.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

// Names the key `k` and the command `cmd_name`, matching what check passes to parse and what every
// read lambda asks for.
constexpr const char* kPrefix = "invalid args `k` for command `cmd_name`: ";

struct Case {
  const char* args;
  const char* error;  // after the prefix; null when the read succeeds
};

// A parse failure's text is returned as it stands, a successful read gives the empty string and a
// failed read gives its error, so one string comparison covers both steps.
std::string read_error(Result<CommandArgs> args, auto read) {
  if (!args)
    return args.error();
  auto value = read(*args);
  return value ? std::string() : value.error();
}

// An empty string means success; the row's arguments are streamed with a failure so the failing
// row can be told apart.
void check(const Case& c, auto read) {
  auto got = read_error(CommandArgs::parse("cmd_name", c.args), read);
  if (c.error == nullptr)
    EXPECT_EQ(got, "") << c.args;
  else
    EXPECT_EQ(got, std::string(kPrefix) + c.error) << c.args;
}

TEST(CommandArgs, Text) {
  // The empty string is a valid text; key lookup is case-sensitive, so "K" counts as missing; a
  // repeated key fails even when both values are strings.
  const Case cases[] = {
      {R"({"k":"x"})", nullptr},
      {R"({"k":""})", nullptr},
      {R"({"other":1,"k":"x"})", nullptr},
      {R"({})", "command cmd_name missing required key k"},
      {R"({"K":"x"})", "command cmd_name missing required key k"},
      {R"({"k":null})", "invalid type: null, expected a string"},
      {R"({"k":5})", "invalid type: integer `5`, expected a string"},
      {R"({"k":-5})", "invalid type: integer `-5`, expected a string"},
      {R"({"k":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"k":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"k":[]})", "invalid type: sequence, expected a string"},
      {R"({"k":{}})", "invalid type: map, expected a string"},
      {R"({"k":"a","k":"b"})", "duplicate field `k`"},
  };
  for (const Case& c : cases)
    check(c, [](const CommandArgs& a) { return a.text("k"); });
}

TEST(CommandArgs, OptionalText) {
  // Both null and an absent key succeed, while a value of the wrong type still fails.
  const Case cases[] = {
      {R"({"k":"x"})", nullptr},
      {R"({"k":null})", nullptr},
      {R"({})", nullptr},
      {R"({"k":7})", "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases)
    check(c, [](const CommandArgs& a) { return a.optional_text("k"); });
  // A null value reads as an empty optional rather than as an error.
  auto absent = CommandArgs::parse("cmd_name", R"({"k":null})")->optional_text("k");
  EXPECT_FALSE(absent->has_value());
  auto present = CommandArgs::parse("cmd_name", R"({"k":"note"})")->optional_text("k");
  EXPECT_EQ(present->value(), "note");
}

TEST(CommandArgs, Bytes) {
  // Each element must be an integer from 0 to 255; a string is not decoded, and 1.0 fails as a
  // floating point value even though it is whole.
  const Case cases[] = {
      {R"({"k":[0,1,255]})", nullptr},
      {R"({"k":[]})", nullptr},
      {R"({})", "command cmd_name missing required key k"},
      {R"({"k":null})", "invalid type: null, expected a sequence"},
      {R"({"k":"AAEC"})", "invalid type: string \"AAEC\", expected a sequence"},
      {R"({"k":[1,256]})", "invalid value: integer `256`, expected u8"},
      {R"({"k":[-1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"k":[1.0]})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"k":["1"]})", "invalid type: string \"1\", expected u8"},
  };
  for (const Case& c : cases)
    check(c, [](const CommandArgs& a) { return a.bytes("k"); });
  // The read keeps the order and the values at both ends of the range.
  auto bytes = CommandArgs::parse("cmd_name", R"({"k":[0,128,255]})")->bytes("k");
  EXPECT_EQ(*bytes, (Bytes{0, 128, 255}));
}

TEST(CommandArgs, ListOfTexts) {
  // A single string is not taken as a one-element list, and each element's type is checked.
  const Case cases[] = {
      {R"({"k":["a","b"]})", nullptr},
      {R"({"k":[]})", nullptr},
      {R"({"k":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"k":["a",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"k":null})", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases)
    check(c, [](const CommandArgs& a) { return a.texts("k"); });
}

TEST(CommandArgs, SavePayload) {
  // The object form accepts fields in any order and ignores unknown ones; the array form takes
  // filename then text, so one or zero elements fail as too short and three as too long.
  const Case cases[] = {
      {R"({"k":{"filename":"a.json","text":"t"}})", nullptr},
      {R"({"k":{"text":"t","extra":[1],"filename":"a.json"}})", nullptr},
      {R"({"k":["a.json","t"]})", nullptr},
      {R"({"k":{"filename":"a","filename":"b","text":"t"}})", "duplicate field `filename`"},
      {R"({"k":{"filename":"a","text":"t","text":"u"}})", "duplicate field `text`"},
      {R"({"k":{"text":"t"}})", "missing field `filename`"},
      {R"({"k":{"filename":"a"}})", "missing field `text`"},
      {R"({"k":{"filename":1,"text":"t"}})", "invalid type: integer `1`, expected a string"},
      {R"({"k":{"filename":"a","text":null}})", "invalid type: null, expected a string"},
      {R"({"k":["a.json"]})", "invalid length 1, expected struct SavePayload with 2 elements"},
      {R"({"k":[]})", "invalid length 0, expected struct SavePayload with 2 elements"},
      {R"({"k":["a","t","x"]})", "invalid length 3, expected fewer elements in array"},
      {R"({"k":[1,"t"]})", "invalid type: integer `1`, expected a string"},
      {R"({"k":"a.json"})", "invalid type: string \"a.json\", expected struct SavePayload"},
      {R"({"k":null})", "invalid type: null, expected struct SavePayload"},
      {R"({})", "command cmd_name missing required key k"},
  };
  for (const Case& c : cases)
    check(c, [](const CommandArgs& a) { return a.save_payload("k"); });
  // The array form's first element becomes the filename, with its case kept.
  auto payload = CommandArgs::parse("cmd_name", R"({"k":["a.TXT","body"]})")->save_payload("k");
  EXPECT_EQ(payload->filename, "a.TXT");
  EXPECT_EQ(payload->text, "body");
}

TEST(CommandArgs, ArgumentsObject) {
  // Empty text and JSON null both parse as an object with no arguments.
  EXPECT_TRUE(CommandArgs::parse("c", "").ok());
  EXPECT_TRUE(CommandArgs::parse("c", "null").ok());
  // The top level must be a map; this error names the command but no key.
  EXPECT_EQ(CommandArgs::parse("c", "[1]").error(),
            "invalid args for command `c`: invalid type: sequence, expected a map");
  auto broken = CommandArgs::parse("c", "{\"k\":");
  ASSERT_FALSE(broken.ok());
  // rfind at position 0 checks only the prefix, because the rest of the JSON parser's message is
  // not fixed by this test.
  EXPECT_EQ(broken.error().rfind("invalid args for command `c`: parse error", 0), 0u)
      << broken.error();
}

}  // namespace
}  // namespace uvo
