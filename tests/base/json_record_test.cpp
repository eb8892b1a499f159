/*
 * Tests the record layer, where a table of fields ties each struct member to a JSON name and a
 * Record adds the reading options. Written text is compared with nlohmann ordered_json dumps of a
 * tree built by hand, in both layouts, and each text must read back to an equal struct. Other
 * tests cover strict and lossy UTF-8, a Writer whose spill callback can end a write, the exact
 * error texts of reading, lenient records, and records read from arrays.
 */
#include "base/json_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

namespace uvo::json {
namespace {

using ::testing::StartsWith;

enum class Colour { Red, Green, Blue };
// Choice tables of one, two and three names. The reading test expects each size to word its
// unknown-variant error differently, and the two-name table lists green before red, which the
// error text repeats.
constexpr Choice<Colour> kOneColour[] = {{Colour::Red, "red"}};
constexpr Choice<Colour> kTwoColours[] = {{Colour::Green, "green"}, {Colour::Red, "red"}};
constexpr Choice<Colour> kThreeColours[] = {
    {Colour::Red, "red"}, {Colour::Green, "green"}, {Colour::Blue, "blue"}};

struct Inner {
  std::string name;
  Colour colour = Colour::Red;
  Colour other = Colour::Red;
  Colour third = Colour::Red;

  bool operator==(const Inner&) const = default;
};
// Only name is required. The three choices are Optional, so an inner object carrying just a name
// still reads, as the reading cases rely on.
const Field<Inner> kInnerFields[] = {
    text_field(&Inner::name, "name"),
    choice_field(&Inner::colour, "colour", kTwoColours, Presence::Optional),
    choice_field(&Inner::other, "other", kOneColour, Presence::Optional),
    choice_field(&Inner::third, "third", kThreeColours, Presence::Optional),
};
// The expecting text is what type errors name, as in "expected an inner object".
constexpr Record<Inner> kInner{{"an inner object"}, kInnerFields};

// Every kind of field, for the layouts and the reading rules.
struct Outer {
  std::string text;
  std::uint64_t count = 0;
  std::optional<std::string> note;
  std::optional<Inner> maybe;
  Inner inner;
  std::vector<std::string> tags;
  // std::map keeps keys sorted, and library_json walks the same map, so both sides write the
  // groups in one order.
  std::map<std::string, std::vector<Inner>, std::less<>> groups;

  bool operator==(const Outer&) const = default;
};
// Table order is the order fields are written and, as the reading test shows, the order they are
// read and checked in.
const Field<Outer> kOuterFields[] = {
    text_field(&Outer::text, "text"),
    uint_field(&Outer::count, "count"),
    nullable_text_field(&Outer::note, "note"),
    nullable_record_field(&Outer::maybe, "maybe", kInner),
    record_field(&Outer::inner, "inner", kInner),
    list_field(&Outer::tags, "tags", "a list of tags", text_element()),
    map_field(&Outer::groups, "groups", "a map of groups",
              list_element("a list of inners", record_element(kInner))),
};
constexpr Record<Outer> kOuter{{"an outer object"}, kOuterFields};
// With missing_first a missing field is reported before any value is read, so {"text": 5, ...}
// fails on the absent count rather than on text's type.
constexpr Record<Outer> kOuterMissingFirst{{.expecting = "an outer object", .missing_first = true},
                                           kOuterFields};
// Lenient: a field whose value does not read keeps its default instead of failing the record.
constexpr Record<Outer> kOuterLenient{{.expecting = "an outer object", .lenient = true},
                                      kOuterFields};

struct Pair {
  std::string a;
  std::string b;
};
const Field<Pair> kPairFields[] = {text_field(&Pair::a, "a"), text_field(&Pair::b, "b")};
// Both forms read a Pair from a JSON array in field order; they differ in how an array of the
// wrong size is reported.
constexpr Record<Pair> kPairByLength{
    {.expecting = "a pair", .array_form = ArrayForm::InvalidLength}, kPairFields};
constexpr Record<Pair> kPairByType{{.expecting = "a pair", .array_form = ArrayForm::InvalidType},
                                   kPairFields};

// With empty set, every optional, list and map field stays empty. The text holds a tab, quotes and
// a two-byte character to exercise escaping, and count is the largest uint64,
// 18446744073709551615.
Outer sample(bool empty) {
  Outer outer;
  outer.text = "tab\t\"é\"";
  outer.count = 18446744073709551615u;
  outer.inner = {"in", Colour::Green, Colour::Red, Colour::Blue};
  if (!empty) {
    outer.note = "n";
    outer.maybe = Inner{"maybe", Colour::Red, Colour::Red, Colour::Red};
    outer.tags = {"a", "b"};
    // Worked order: the keys differ at their second byte, '\n' (0x0A) against '1' (0x31), so
    // "g\n2" sorts and is written before "g1".
    outer.groups["g1"] = {};
    outer.groups["g\n2"] = {outer.inner, *outer.maybe};
  }
  return outer;
}

// Keys go in the same order as kInnerFields. Any colour that is neither Red nor Green maps to
// "blue".
nlohmann::ordered_json inner_json(const Inner& inner) {
  auto name = [](Colour c) {
    return c == Colour::Red ? "red" : c == Colour::Green ? "green" : "blue";
  };
  return {{"name", inner.name},
          {"colour", name(inner.colour)},
          {"other", name(inner.other)},
          {"third", name(inner.third)}};
}

// The same record built as the library's tree, whose dumps the layouts match.
nlohmann::ordered_json library_json(const Outer& outer) {
  // Starting from an empty object makes an empty map dump as {} rather than null.
  nlohmann::ordered_json groups = nlohmann::ordered_json::object();
  for (const auto& [key, inners] : outer.groups) {
    // The array is set before any push_back so that g1, which has no inners, dumps as [] rather
    // than null.
    groups[key] = nlohmann::ordered_json::array();
    for (const Inner& inner : inners)
      groups[key].push_back(inner_json(inner));
  }
  nlohmann::ordered_json object;
  object["text"] = outer.text;
  object["count"] = outer.count;
  // An absent optional is written as null, not left out.
  object["note"] = outer.note ? nlohmann::ordered_json(*outer.note) : nullptr;
  object["maybe"] = outer.maybe ? inner_json(*outer.maybe) : nullptr;
  object["inner"] = inner_json(outer.inner);
  object["tags"] = outer.tags;
  object["groups"] = groups;
  return object;
}

TEST(JsonRecord, LayoutsAreTheLibrarysDumpsAndReadBack) {
  // Both the empty and the filled sample must match the library and round-trip.
  for (bool empty : {true, false}) {
    const Outer outer = sample(empty);
    auto indented = write_record_text(outer, kOuter, Layout::Indented, Utf8::Strict);
    auto compact = write_record_text(outer, kOuter, Layout::Compact, Utf8::Strict);
    ASSERT_TRUE(indented && compact);
    EXPECT_EQ(*indented, library_json(outer).dump(2));
    EXPECT_EQ(*compact, library_json(outer).dump());
    for (const std::string& text : {*indented, *compact}) {
      auto read = read_record_text(text, kOuter);
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, outer);
    }
  }
}

TEST(JsonRecord, TextThatIsNotUtf8FailsOrIsReplaced) {
  Outer outer = sample(false);
  // The bad byte is first in its own string, so the strict error gives index 0 within that string,
  // not within the document.
  outer.tags.push_back("\xff");
  auto strict = write_record_text(outer, kOuter, Layout::Indented, Utf8::Strict);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), "invalid UTF-8 byte at index 0: 0xFF");
  auto lossy = write_record_text(outer, kOuter, Layout::Indented, Utf8::Lossy);
  ASSERT_TRUE(lossy);
  // Lossy output must equal the library's replace handler, which writes U+FFFD for the bad byte.
  EXPECT_EQ(*lossy, library_json(outer).dump(2, ' ', false,
                                             nlohmann::ordered_json::error_handler_t::replace));
}

TEST(JsonRecord, LongListsSpillBetweenElementsAndAFailedSpillEndsTheWrite) {
  Outer outer = sample(false);
  outer.tags.assign(5, "t");
  std::string out;
  std::vector<std::size_t> seen;
  // The callback records the output size at each call and returns true only for its first two
  // calls.
  Writer writer(out, Layout::Compact, Utf8::Strict, [&] {
    seen.push_back(out.size());
    return seen.size() < 3;
  });
  write_record(outer, writer, kOuter);
  // A false return on the third call ends the write: its result holds "write failed" and out keeps
  // only what came before, here three of the five tags.
  ASSERT_FALSE(writer.result());
  EXPECT_EQ(writer.result().error(), "write failed");
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_THAT(out, testing::EndsWith(R"("tags":["t","t","t")"));
}

TEST(JsonRecord, ReadingRulesAndTheirTexts) {
  const std::string inner = R"({"name": "n"})";
  const std::string rest = R"("maybe": null, "inner": )" + inner + R"(, "tags": [], "groups": {})";
  struct Case {
    const Record<Outer>& record;
    std::string text;
    std::string error;
  };
  // Worked columns: in the first case, column 34 is the closing quote of the second "text", and
  // the bad "count" is never reported. In the second, the object is 79 characters long, so text's
  // absence is reported at the closing brace, again without count's bad value.
  const Case cases[] = {
      // A name twice fails before any value is read.
      {kOuter, R"({"count": "x", "text": "a", "text": 1, )" + rest + "}",
       "duplicate field `text` at line 1, column 34"},
      // Fields are read in table order; a missing one fails where it is read,
      // or before any is read.
      {kOuter, R"({"count": "x", )" + rest + "}", "missing field `text` at line 1, column 79"},
      {kOuter, R"({"text": 5, )" + rest + "}",
       "invalid type: an integer, expected a string at line 1, column 11"},
      {kOuterMissingFirst, R"({"text": 5, )" + rest + "}",
       "missing field `count` at line 1, column 76"},
      {kOuter, R"({"text": "a", "count": -1, )" + rest + "}",
       "invalid value: a negative integer, expected a non-negative integer"},
      // Nullable fields take null or nothing; records and lists do not.
      {kOuter, R"({"text": "a", "count": 1, "note": 2, )" + rest + "}",
       "invalid type: an integer, expected a string"},
      {kOuter, R"({"text": "a", "count": 1, "maybe": [], "inner": null})",
       "invalid type: an array, expected an inner object"},
      {kOuter, R"({"text": "a", "count": 1, "inner": null})",
       "invalid type: null, expected an inner object"},
      {kOuter, R"({"text": "a", "count": 1, "inner": {"name": "n"}, "tags": {}})",
       "invalid type: an object, expected a list of tags"},
      {kOuter, R"({"text": "a", "count": 1, "inner": {"name": "n"}, "tags": [], "groups": []})",
       "invalid type: an array, expected a map of groups"},
      {kOuter, R"([])", "invalid type: an array, expected an outer object at line 1, column 2"},
      // A choice names what it takes.
      {kOuter, R"({"text": "a", "count": 1, "inner": {"name": "n", "colour": "blue"}})",
       "unknown variant `blue`, expected `green` or `red`"},
      {kOuter, R"({"text": "a", "count": 1, "inner": {"name": "n", "other": "blue"}})",
       "unknown variant `blue`, expected `red`"},
      {kOuter, R"({"text": "a", "count": 1, "inner": {"name": "n", "third": "pink"}})",
       "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
  };
  // Prefix matching lets the rows that give no position still match whatever position text may
  // follow.
  for (const Case& c : cases) {
    auto read = read_record_text(c.text, c.record);
    ASSERT_FALSE(read) << c.text;
    EXPECT_THAT(read.error(), StartsWith(c.error)) << c.text;
  }
}

// Of a name given twice the later value counts, even when it does not read.
TEST(JsonRecord, LenientRecordsKeepWhatReads) {
  // Worked result: count "x" and the later text 1 fail, so both keep their defaults even though
  // "a" was read first. The later note "n" counts, maybe [] leaves it empty, and groups reads.
  auto read = read_record_text(
      R"({"count": "x", "text": "a", "text": 1, "note": 2, "note": "n", "maybe": [],)"
      R"( "inner": {"name": 5, "colour": "green"}, "tags": ["t", 1], "groups": {"g": []}})",
      kOuterLenient);
  ASSERT_TRUE(read) << read.error();
  // A value inside a field reads as its own record says: the inner record
  // and the list fail whole, and so keep their defaults.
  Outer expected;
  expected.note = "n";
  expected.groups["g"] = {};
  EXPECT_EQ(*read, expected);
  // Leniency covers the fields, not the top level: an array where the object belongs still fails.
  auto array = read_record_text("[]", kOuterLenient);
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error(), "invalid type: an array, expected an outer object at line 1, column 2");
}

TEST(JsonRecord, ArrayFormsTakeEveryFieldInOrder) {
  auto pair = read_record_text(R"(["x", "y"])", kPairByLength);
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->a, "x");
  EXPECT_EQ(pair->b, "y");
  // The too-short array is refused at column 5, its closing bracket, with the expected length in
  // the text.
  const std::pair<std::string, std::string> refusals[] = {
      {R"(["x"])", "invalid length 1, expected an array of 2 elements at line 1, column 5"},
      {R"(["x", 1])", "invalid type: an integer, expected a string at line 1, column 8"},
  };
  for (const auto& [text, error] : refusals) {
    auto read = read_record_text(text, kPairByLength);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
  // With InvalidType an array of the wrong size is refused as a type error at its closing bracket,
  // here column 15.
  auto by_type = read_record_text(R"(["x", "y", "z"])", kPairByType);
  ASSERT_FALSE(by_type);
  EXPECT_EQ(by_type.error(),
            "invalid type: an array, expected an array of 2 elements at line 1, column 15");
}

}  // namespace
}  // namespace uvo::json
