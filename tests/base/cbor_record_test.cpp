/*
 * Checks the CBOR record reader and writer against a four-field Sample record and a small tagged
 * union. Each test builds an item tree with the one-letter builders and turns it into bytes that
 * keep any indefinite lengths. It reads those bytes back through decode_record, read_tagged,
 * read_body or the union's decode, and compares either the rendered fields or the exact failure
 * text. The rules inside a shape decide which lenient forms are accepted, so one field table is
 * checked under both the message rules and the stricter invite-like set. The writing tests compare
 * exact bytes and then read the output back.
 */
#include "base/cbor_record.h"

#include <gtest/gtest.h>

#include "base/cbor_tagged_union.h"
#include "base/unknown_variant.h"
#include "tests/support/cbor_test_util.h"

namespace uvo::cbor {
namespace {

// A record with one field of each common kind.
struct Sample {
  std::string name;
  Bytes blob;
  // This field may be absent. A missing, null or undefined note reads as no value, which show
  // renders as "-".
  std::optional<std::string> note;
  std::uint32_t n = 0;
};

// The table order fixes several things: the position keys 0 to 3, the element order of the array
// form, the order in which write_record emits fields, and which missing field is named first. The
// n field is capped at UINT32_MAX, and its failures name it as u32.
const Field<Sample> kSampleFields[] = {
    text_field(&Sample::name, "name"),
    bytes_field(&Sample::blob, "blob"),
    nullable_text_field(&Sample::note, "note"),
    uint_field(&Sample::n, "n", UINT32_MAX, "u32"),
};
// The expecting text ends every type failure of the record itself, as in "expected struct Sample".
const RecordShape kSample{"struct Sample", kMessageRules};

// The reader's entry points on the bytes of an item as the test built it,
// its indefinite lengths kept.
template <class T>
Result<T> read_item(const Value& item, const RecordShape& shape, std::span<const Field<T>> fields) {
  return decode_record<T>(test::encode_as_built(item), shape, fields);
}

// A union's tag and body read from the bytes of an item, which it holds.
struct ReadTagged {
  // Members are built in declaration order: the bytes first, then a cursor over them, then the tag
  // read from that cursor. Reordering the fields would read before the bytes exist. Copying is
  // deleted so the read result stays with the bytes it was taken from.
  ReadTagged(const Value& item, const UnionShape& shape)
      : bytes(test::encode_as_built(item)), cursor(bytes), tagged(read_tagged(cursor, shape)) {}
  ReadTagged(const ReadTagged&) = delete;
  Bytes bytes;
  Cursor cursor;
  Result<Tagged> tagged;
};

// These builders keep the case tables short: text, bytes from a string's raw chars, an unsigned
// integer, an array and a map.
Value T(std::string_view s) {
  return Value::text(s);
}
Value B(std::string_view s) {
  return Value::bytes_of(s);
}
Value U(std::uint64_t n) {
  return Value::uint(n);
}
Value A(std::vector<Value> items) {
  return Value::array(std::move(items));
}
Value M(std::vector<MapEntry> entries) {
  return Value::map(std::move(entries));
}

// A read renders as name|blob|note|n, with each blob byte in decimal followed by a comma and an
// absent note as "-". A failure renders as its text, so one string comparison checks either
// outcome. For example, name "x", blob {1}, note "hi" and n 7 give "x|1,|hi|7".
std::string show(const Result<Sample>& r) {
  if (!r)
    return r.error();
  std::string blob;
  for (auto b : r->blob)
    blob += std::to_string(b) + ",";
  return r->name + "|" + blob + "|" + (r->note ? *r->note : "-") + "|" + std::to_string(r->n);
}

// Each row holds the item to read, the expected rendering or failure text, and the rules, which
// default to the message rules.
struct RecordCase {
  const char* name;
  Value item;
  std::string expected;
  Rules rules = kMessageRules;
};

// Starts from default-constructed Rules, turns off the array form, position keys and the
// text/bytes conversions, turns on tag skipping and sets short_keys. Under these rules, tags on
// keys, values and the record are dropped. A text key longer than 4096 bytes, or of indefinite
// length, is refused rather than matched or skipped.
Rules invite_like() {
  Rules r;
  r.skip_tags = true;
  r.array_form = false;
  r.position_keys = false;
  r.short_keys = true;
  r.text_from_bytes = false;
  r.bytes_from_text = false;
  return r;
}

TEST(CborRecord, ReadsTheLenientFormsAndFailsWithTheirTexts) {
  // This key has the same text as the name key but is written in chunks; under the invite rules it
  // is refused instead of matched.
  Value indefinite_key = T("name");
  indefinite_key.indefinite = true;
  // Rows with one bad entry and nothing else show that a value's type or range error is reported
  // before the missing-field check. Unknown keys are skipped without looking inside their values,
  // so a float key nested in one does not fail. An integer key past the last position is skipped
  // too. Short and long arrays fail with different texts: a short array names the record and its
  // four elements, a long one names the sequence.
  const RecordCase cases[] = {
      {"in order",
       M({{T("name"), T("x")}, {T("blob"), B("\x01")}, {T("note"), T("hi")}, {T("n"), U(7)}}),
       "x|1,|hi|7"},
      {"any order, unknown keys skipped",
       M({{T("n"), U(1)},
          {T("zzz"), M({{Value::float64(1), A({})}})},
          {U(9), Value::null()},
          {B("name"), T("x")},
          {T("blob"), B("")}}),
       "x||-|1"},
      {"keys by position", M({{U(3), U(2)}, {U(0), T("p")}, {U(1), B("\x05")}}), "p|5,|-|2"},
      {"note null",
       M({{T("name"), T("a")}, {T("blob"), B("")}, {T("note"), Value::null()}, {T("n"), U(0)}}),
       "a||-|0"},
      {"note undefined",
       M({{T("name"), T("a")},
          {T("blob"), B("")},
          {T("note"), Value::undefined()},
          {T("n"), U(0)}}),
       "a||-|0"},
      {"blob as text and name as bytes",
       M({{T("name"), B("b")}, {T("blob"), T("AB")}, {T("n"), U(0)}}), "b|65,66,|-|0"},
      {"blob as integers",
       M({{T("name"), T("a")}, {T("blob"), A({U(1), U(2), U(255)})}, {T("n"), U(0)}}),
       "a|1,2,255,|-|0"},
      {"array form", A({T("a"), B("\x09"), Value::null(), U(3)}), "a|9,|-|3"},
      {"negative key", M({{Value::integer(-1), U(0)}}),
       "invalid type: integer `-1`, expected field identifier"},
      {"float key", M({{Value::float64(1.5), U(0)}}),
       "invalid type: floating point `1.5`, expected field identifier"},
      {"null key", M({{Value::null(), U(0)}}), "invalid type: null, expected field identifier"},
      {"array key", M({{A({}), U(0)}}), "invalid type: sequence, expected field identifier"},
      {"duplicate", M({{T("name"), T("a")}, {T("name"), T("b")}}), "duplicate field `name`"},
      {"duplicate by position", M({{T("n"), U(1)}, {U(3), U(2)}}), "duplicate field `n`"},
      {"first value error wins over a later duplicate", M({{T("name"), U(1)}, {T("name"), T("b")}}),
       "invalid type: integer `1`, expected a string"},
      {"missing", M({{T("name"), T("a")}, {T("blob"), B("")}}), "missing field `n`"},
      {"missing first in declaration order", M({}), "missing field `name`"},
      {"blob byte too big", M({{T("blob"), A({U(256)})}}),
       "invalid value: integer `256`, expected u8"},
      {"blob element text", M({{T("blob"), A({T("a")})}}),
       "invalid type: string \"a\", expected u8"},
      {"blob wrong kind", M({{T("blob"), Value::boolean(true)}}),
       "invalid type: boolean `true`, expected byte array"},
      {"name bytes not UTF-8", M({{T("name"), B("\xff")}}),
       "invalid value: byte array, expected a string"},
      {"name map", M({{T("name"), M({})}}), "invalid type: map, expected a string"},
      {"n negative", M({{T("n"), Value::integer(-3)}}),
       "invalid value: integer `-3`, expected u32"},
      {"n too big", M({{T("n"), U(4294967296)}}),
       "invalid value: integer `4294967296`, expected u32"},
      {"n float", M({{T("n"), Value::float64(2)}}),
       "invalid type: floating point `2.0`, expected u32"},
      {"tagged value refused", M({{T("name"), T("a").tagged(32)}}),
       "invalid type: tag, expected a string"},
      {"tagged record refused", M({}).tagged(1), "invalid type: tag, expected struct Sample"},
      {"not a record", U(1), "invalid type: integer `1`, expected struct Sample"},
      {"text item", T("a\"b"), "invalid type: string \"a\\\"b\", expected struct Sample"},
      {"short array", A({T("a"), B("")}),
       "invalid length 2, expected struct Sample with 4 elements"},
      {"long array", A({T("a"), B(""), Value::null(), U(1), U(2)}),
       "invalid length 5, expected 4 elements in sequence"},
      // The invite's stricter rules.
      {"tags skipped",
       M({{T("name"), T("a").tagged(1)}, {T("blob").tagged(2), B("")}, {T("n"), U(0)}})
           .tagged(55799),
       "a||-|0", invite_like()},
      {"no array form", A({}), "invalid type: sequence, expected struct Sample", invite_like()},
      {"no position keys", M({{U(0), T("a")}}),
       "invalid type: integer `0`, expected field identifier", invite_like()},
      {"long key", M({{T(std::string(4097, 'k')), U(0)}}),
       "invalid type: string, expected field identifier", invite_like()},
      {"key of 4096 bytes skipped", M({{T(std::string(4096, 'k')), U(0)}}), "missing field `name`",
       invite_like()},
      {"indefinite key", M({{indefinite_key, T("a")}}),
       "invalid type: string \"name\", expected field identifier", invite_like()},
      {"no text from bytes", M({{T("name"), B("a")}}),
       "invalid type: byte array, expected a string", invite_like()},
      {"no bytes from text", M({{T("blob"), T("a")}}),
       "invalid type: string \"a\", expected byte array", invite_like()},
  };
  for (const auto& c : cases) {
    // The record's expecting text is kept but the row's rules are swapped in, so one field table
    // serves both rule sets.
    RecordShape shape{kSample.expecting, c.rules};
    EXPECT_EQ(show(read_item<Sample>(c.item, shape, kSampleFields)), c.expected) << c.name;
  }
}

TEST(CborRecord, ReadsArraysOfRecords) {
  struct Holder {
    std::vector<Sample> samples;
  };
  // record_element reuses the Sample shape and table for each element. Elements may therefore mix
  // the array form with the map form and its keys in any order, as the item below does.
  const Field<Holder> fields[] = {
      list_field(&Holder::samples, "samples", record_element<Sample>(kSample, kSampleFields)),
  };
  const RecordShape shape{"struct Holder", kMessageRules};
  Value item =
      M({{T("samples"), A({A({T("a"), B(""), Value::null(), U(1)}),
                           M({{T("n"), U(2)}, {T("blob"), B("")}, {T("name"), T("b")}})})}});
  auto holder = read_item<Holder>(item, shape, fields);
  ASSERT_TRUE(holder.ok()) << holder.error();
  ASSERT_EQ(holder->samples.size(), 2u);
  EXPECT_EQ(holder->samples[1].name, "b");
  auto bad = read_item<Holder>(M({{T("samples"), T("x")}}), shape, fields);
  // A non-array value for the list fails with the list's own expectation, not with an element's.
  EXPECT_EQ(bad.error(), "invalid type: string \"x\", expected a sequence");
}

// Runs a write callback against a Writer over a fresh buffer and returns that buffer.
Bytes written(const auto& write) {
  Bytes out;
  Writer w(out);
  write(w);
  return out;
}

TEST(CborRecord, WritesEveryFieldInTableOrderAndReadsItBack) {
  // n is 300, too big for one byte, so the written integer needs a wider head.
  const Sample sample{"a", {1}, std::nullopt, 300};
  Bytes bytes = written([&](Writer& w) { write_record<Sample>(sample, w, kSampleFields); });
  // The bytes are fixed in full, so any change in key order, head width or null handling shows up
  // here; the read-back then checks that the same bytes give the same values.
  EXPECT_EQ(bytes, test::unhex("a4 64 6e616d65 61 61  64 626c6f62 41 01  64 6e6f7465 f6"
                               "  61 6e 19 012c"));
  // decode is checked first so that a malformed write fails here rather than as a confusing read
  // error.
  auto item = decode(bytes);
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(show(read_item<Sample>(*item, kSample, kSampleFields)), "a|1,|-|300");
}

struct Unit {};
using Thing = std::variant<Sample, Unit>;
// Each alternative pairs a wire tag with its expecting text. An alternative given a field table is
// read as a struct variant; one without a table is read as a unit variant.
constexpr TaggedUnion<Thing> kThing{
    "internally tagged enum Thing",
    kMessageRules,
    {"sample-v1", "struct variant Thing::Sample", kSampleFields},
    {"unit-v1", "unit variant Thing::Unit"},
};
// This check runs at compile time, so the tag and name lists must be usable in constant
// expressions.
static_assert(kThing.tags()[1] == "unit-v1" && kThing.names()[0] == "Sample");

Result<Thing> read_thing(const Value& item) {
  return kThing.decode(test::encode_as_built(item));
}

TEST(CborTaggedUnion, WritesTheTagFirstAndReadsEachAlternative) {
  Bytes unit = written([](Writer& w) { kThing.write(Unit{}, w); });
  EXPECT_EQ(unit, test::unhex("a1 64 74797065 67 756e69742d7631"));
  // Only a 17-byte prefix is pinned: the start of the map, where the tag entry is written first.
  Bytes sample = written([](Writer& w) { kThing.write(Sample{"n", {}, "x", 1}, w); });
  EXPECT_EQ(Bytes(sample.begin(), sample.begin() + 17),
            test::unhex("a5 64 74797065 69 73616d706c652d7631 64"));
  auto item = decode(sample);
  ASSERT_TRUE(item.ok());
  auto read = kThing.decode(sample);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(show(std::get<Sample>(*read)), "n||x|1");
  // In the array form the tag is the first element; the unit variant needs nothing after it.
  EXPECT_TRUE(std::holds_alternative<Unit>(*read_thing(A({T("unit-v1")}))));
  // A unit variant ignores extra map entries, even one with a null key.
  EXPECT_EQ(read_thing(M({{T("type"), T("unit-v1")}, {Value::null(), U(1)}})).ok(), true);
  // The reported length counts only the elements after the tag: one here, against the four fields.
  EXPECT_EQ(read_thing(A({T("sample-v1"), T("n")})).error(),
            "invalid length 1, expected struct variant Thing::Sample with 4 elements");
  EXPECT_EQ(read_thing(U(1)).error(),
            "invalid type: integer `1`, expected internally tagged enum Thing");
}

// Three tags make the variant index in each result show which tag matched. The unknown-variant
// text lists all three in this order.
constexpr std::string_view kTags[] = {"a-v1", "b-v1", "c-v1"};
const UnionShape kUnion{"internally tagged enum Thing", kTags, kMessageRules};

// Renders the matched tag's index, the body's form, and how many entries or elements remain after
// the tag. For example, "2 map 2" means c-v1 was found after two other entries.
std::string show(const Result<Tagged>& r) {
  if (!r)
    return r.error();
  return std::to_string(r->variant) + (r->body.array_form ? " array " : " map ") +
         std::to_string(r->body.size);
}

TEST(CborTagged, FindsTheTagAnywhereAndHoldsTheRestBack) {
  Value indefinite_tag = T("b-v1");
  indefinite_tag.indefinite = true;
  // Under the message rules the tag key and value may be text or bytes, and tags on the value are
  // skipped, but a tagged key is not taken as the tag key. The first type entry's value is judged
  // before any later one is seen, so a bad first tag wins over a later good one, while two good
  // ones count as a duplicate. Text tags longer than 4096 bytes, or of indefinite length, are
  // refused. An invalid byte in a bytes tag appears in the message as a replacement character.
  const std::pair<Value, std::string> cases[] = {
      {M({{T("type"), T("b-v1")}}), "1 map 0"},
      {M({{T("x"), U(1)}, {U(0), U(2)}, {T("type"), T("c-v1")}}), "2 map 2"},
      {M({{B("type"), B("a-v1")}}), "0 map 0"},
      {M({{T("type"), T("a-v1").tagged(7).tagged(8)}}), "0 map 0"},
      {A({T("b-v1"), U(1), U(2)}), "1 array 2"},
      {M({{T("type"), T("a-v1")}, {T("type"), T("a-v1")}}), "duplicate field `type`"},
      {M({{T("type"), T("zz")}, {T("type"), T("a-v1")}}),
       "unknown variant `zz`, expected one of `a-v1`, `b-v1`, `c-v1`"},
      {M({{T("x"), U(1)}}), "missing field `type`"},
      {A({}), "missing field `type`"},
      {M({{T("type"), U(1)}}), "invalid type: integer `1`, expected str or bytes"},
      {M({{T("type"), T(std::string(4097, 'a'))}}), "invalid type: string, expected str or bytes"},
      {M({{T("type"), indefinite_tag}}), "invalid type: string \"b-v1\", expected str or bytes"},
      {A({Value::null()}), "invalid type: null, expected str or bytes"},
      {M({{T("type"), B("a-v\xff")}}),
       "unknown variant `a-v\xEF\xBF\xBD`, expected one of `a-v1`, `b-v1`, `c-v1`"},
      {M({{T("type").tagged(1), T("a-v1")}}), "missing field `type`"},
      {U(3), "invalid type: integer `3`, expected internally tagged enum Thing"},
      {M({}).tagged(6), "invalid type: tag, expected internally tagged enum Thing"},
      {B("x"), "invalid type: byte array, expected internally tagged enum Thing"},
  };
  for (const auto& [item, expected] : cases) {
    // The diagnostic text of the item names the failing row.
    EXPECT_EQ(show(ReadTagged(item, kUnion).tagged), expected) << diagnostic(item);
  }
}

TEST(CborTagged, UnitVariantsIgnoreEntriesButNotElements) {
  // The float key shows that map entries after the tag are skipped without being read as keys.
  Value map = M({{T("type"), T("a-v1")}, {Value::float64(1), A({})}});
  EXPECT_TRUE(read_unit_body(ReadTagged(map, kUnion).tagged->body).ok());
  Value long_array = A({T("a-v1"), U(1)});
  // A trailing element after the tag is refused, because a unit body must have no elements.
  EXPECT_EQ(read_unit_body(ReadTagged(long_array, kUnion).tagged->body).error(),
            "invalid length 1, expected 0 elements in sequence");
  Value bare = A({T("a-v1")});
  EXPECT_TRUE(read_unit_body(ReadTagged(bare, kUnion).tagged->body).ok());
}

TEST(CborTagged, BodyFillsTheVariantsFields) {
  Value item = A({T("b-v1"), T("a"), B(""), T("n")});
  ReadTagged read(item, kUnion);
  ASSERT_TRUE(read.tagged.ok());
  // read_body accepts any record table and checks the body's length against it. Three elements
  // follow the tag, one short of Sample's four.
  auto sample = read_body<Sample>(read.tagged->body, kSample, kSampleFields);
  EXPECT_EQ(sample.error(), "invalid length 3, expected struct Sample with 4 elements");
}

// A text that came from outside stays whole in a failure up to 256
// characters; a longer one is cut at a character and ends with "…".
TEST(CborRecordTexts, QuoteLongTextsShort) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string euro = "\xE2\x82\xAC";
  std::string euros;
  for (int i = 0; i < 300; ++i)
    euros += euro;
  const std::string a256(256, 'a'), a4096(4096, 'a');
  const std::string a256_cut = a256 + ellipsis;
  // Each euro sign is three bytes, so 256 characters are 768 bytes. The cut must land on a
  // character boundary, not at byte 256.
  const std::string euros_cut = euros.substr(0, 256 * 3) + ellipsis;
  // A text of exactly 256 characters stays whole. One of 257 or more is cut to 256 plus the
  // ellipsis, so the trailing newline in the last row never reaches the message.
  const std::pair<Result<Sample>, std::string> cases[] = {
      {read_item<Sample>(M({{T("n"), T(a256)}}), kSample, kSampleFields),
       "invalid type: string \"" + a256 + "\", expected u32"},
      {read_item<Sample>(M({{T("n"), T(a256 + "b")}}), kSample, kSampleFields),
       "invalid type: string \"" + a256_cut + "\", expected u32"},
      {read_item<Sample>(M({{T("n"), T(a4096)}}), kSample, kSampleFields),
       "invalid type: string \"" + a256_cut + "\", expected u32"},
      {read_item<Sample>(T(euros), kSample, kSampleFields),
       "invalid type: string \"" + euros_cut + "\", expected struct Sample"},
      {read_item<Sample>(M({{T("blob"), A({T(a256 + "\n")})}}), kSample, kSampleFields),
       "invalid type: string \"" + a256_cut + "\", expected u8"},
  };
  for (const auto& [read, expected] : cases)
    EXPECT_EQ(show(read), expected);
  constexpr std::string_view tags[] = {"a-v1"};
  const UnionShape shape{"internally tagged enum Thing", tags, kMessageRules};
  // A tag text is quoted by the same rule whether it arrives as text or as bytes.
  const std::pair<Value, std::string> tagged[] = {
      {M({{T("type"), T(a256)}}), "unknown variant `" + a256 + "`, expected `a-v1`"},
      {M({{T("type"), B(a4096)}}), "unknown variant `" + a256_cut + "`, expected `a-v1`"},
      {M({{T("type"), T(euros)}}), "unknown variant `" + euros_cut + "`, expected `a-v1`"},
  };
  for (const auto& [item, expected] : tagged)
    EXPECT_EQ(show(ReadTagged(item, shape).tagged), expected);
}

TEST(CborRecordTexts, FollowTheirTemplates) {
  constexpr std::string_view one[] = {"a"};
  constexpr std::string_view two[] = {"a", "b"};
  // The expectation reads as one name, as two names joined by "or", or as a fixed phrase when the
  // list is empty.
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(debug_quoted("a\"b\\c\nd\te\x01\x7f\xc2\x85\xc3\xa9"),
            "\"a\\\"b\\\\c\\nd\\te\\u{1}\\u{7f}\\u{85}\xc3\xa9\"");
  // A negative item holding n stands for -1-n, so n = UINT64_MAX is described as
  // -18446744073709551616, which no 64-bit signed type can hold.
  EXPECT_EQ(describe(encode(Value::negative(UINT64_MAX))), "integer `-18446744073709551616`");
  EXPECT_EQ(describe(encode(Value::simple(99))), "simple value 99");
}

}  // namespace
}  // namespace uvo::cbor
