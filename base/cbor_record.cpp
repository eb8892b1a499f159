/*
 * Reads the values and records of the CBOR record format and builds the failure texts they quote.
 * Most readers take the item at the cursor and refuse a tagged one unless the rules skip tags. On
 * a wrong kind they describe what they found through describe_rest, which reads a string's bytes
 * so the text can quote it. Records start at record_body, which opens a map or, per rules, an
 * array and counts an array's elements ahead; keys are then read through read_key and matched by
 * field_for_key. read_tagged finds a union's variant first and hands back the rest as a Body.
 */
#include "base/cbor_record.h"

#include <algorithm>

#include "base/cbor_number_text.h"
#include "base/quoted_text.h"
#include "base/utf8.h"

namespace uvo::cbor {
namespace {

// The key under which a tagged union's map carries its variant's tag.
constexpr std::string_view kTypeKey = "type";

bool refused_tag(const Item& item, const Rules& rules) {
  return item.tagged && !rules.skip_tags;
}

bool is_string(const Head& h) {
  return h.major == Major::Text || h.major == Major::Bytes;
}

bool is_simple(const Head& h, std::uint8_t info) {
  return h.major == Major::Simple && h.info == info;
}

// Reads the bytes of the string whose head was just read, keeping a view of a
// definite one and, of an indefinite one, its chunks joined as far as one
// byte beyond kScratchSize: enough to compare it with a name or a tag, or to
// tell that it is too long to quote.
Result<void> short_string(Cursor& c, const Head& h, detail::Key& out) {
  return c.read_string(h, [&](const Head&, std::string_view bytes) -> Result<void> {
    if (!h.indefinite()) {
      out.definite = bytes;
      return {};
    }
    // At most kScratchSize + 1 bytes are kept in all: with 4,090 kept and a 20-byte chunk, room is
    // 7 and joined ends at 4,097 bytes, enough to tell that the key is too long.
    std::size_t room = kScratchSize + 1 - std::min(out.joined.size(), kScratchSize + 1);
    out.joined.append(bytes.substr(0, room));
    return {};
  });
}

// The whole bytes of the string whose head was just read.
template <class Out>
Result<Out> whole_string(Cursor& c, const Head& h) {
  // Every chunk is appended, so an indefinite string comes back joined into one container.
  Out out;
  auto read = c.read_string(h, [&](const Head&, std::string_view bytes) -> Result<void> {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  });
  if (!read)
    return read.failure();
  return out;
}

// `text` holds a string item's bytes, as far as short_string keeps them.
std::string describe_untagged(const Head& h, std::string_view text) {
  // Names the kind of item from its head alone, plus the quoted bytes of a text; a text longer
  // than kScratchSize is named without quoting.
  switch (h.major) {
    case Major::Unsigned:
      return "integer `" + std::to_string(h.argument) + "`";
    case Major::Negative:
      return "integer `" + negative_decimal(h.argument) + "`";
    case Major::Text:
      if (text.size() > kScratchSize)
        return "string";
      return "string " + debug_quoted(shorten_quoted(text));
    case Major::Bytes:
      return "byte array";
    case Major::Array:
      return "sequence";
    case Major::Map:
      return "map";
    case Major::Tag:
      return "tag";
    case Major::Simple:
      break;
  }
  // For major type 7, 20 to 23 are the fixed simple values, 24 takes its value from the head's
  // argument, and 25 to 27 are half, single and double floats.
  switch (h.info) {
    case 20:
      return "boolean `false`";
    case 21:
      return "boolean `true`";
    case 22:
      return "null";
    case 23:
      return "undefined";
    case 24:
      return "simple value " + std::to_string(h.argument);
    case 25:
    case 26:
    case 27:
      return "floating point `" + float_text(float_of(h)) + "`";
    default:
      return "simple value " + std::to_string(h.info);
  }
}

std::string describe_key(const detail::Key& key) {
  return describe_untagged(key.item.head, key.text());
}

// What the item whose head was just read is; "tag" for a tagged one when
// `tags_count`. Reads a string's bytes to quote them.
std::string describe_rest(Cursor& c, const Item& item, bool tags_count) {
  // With tags_count a tagged item is named "tag" before its kind is looked at; wrong_type passes
  // false, so it names the kind beneath skipped tags.
  if (tags_count && item.tagged)
    return "tag";
  detail::Key key{item, {}, {}};
  if (is_string(item.head) && !short_string(c, item.head, key))
    return describe_untagged(item.head, {});
  return describe_key(key);
}

std::string invalid_type_text(std::string found, std::string_view expected) {
  return "invalid type: " + found + ", expected " + std::string(expected);
}

// The item at the cursor where `expected` belongs, a tagged one refused
// unless the rules skip tags.
Result<Item> open_item(Cursor& c, const Rules& rules, std::string_view expected) {
  auto item = c.item();
  if (!item)
    return item.failure();
  // The tag is refused before the kind is checked, so a tagged map where a map belongs still fails
  // as "tag".
  if (refused_tag(*item, rules))
    return fail(invalid_type_text("tag", expected));
  return item;
}

std::string invalid_value_text(std::string found, std::string_view expected) {
  return "invalid value: " + found + ", expected " + std::string(expected);
}

// The item found where `expected` belongs is of another kind.
std::string wrong_type(Cursor& c, const Item& item, std::string_view expected) {
  return invalid_type_text(describe_rest(c, item, false), expected);
}

std::string elements_text(std::size_t n, std::string_view tail) {
  return std::to_string(n) + (n == 1 ? " element" : " elements") + std::string(tail);
}

// The variant a tag value names. Tags in front of it are always skipped.
Result<std::size_t> variant_of(Cursor& c, const UnionShape& shape) {
  auto item = c.item();
  if (!item)
    return item.failure();
  const Head& h = item->head;
  // A tag value must be a definite text or byte string of at most kScratchSize bytes; an
  // indefinite or longer one fails as a wrong type without being compared.
  if (!is_string(h) || h.indefinite() || h.argument > kScratchSize) {
    return fail(wrong_type(c, *item, "str or bytes"));
  }
  // Peeks at the tag's bytes, then advances the cursor past them.
  auto tag = c.peek_string(h);
  if (!tag)
    return tag.failure();
  c.advance(tag->size());
  // The variant is the index of the first equal entry in shape.tags.
  for (std::size_t i = 0; i < shape.tags.size(); ++i) {
    if (*tag == shape.tags[i])
      return i;
  }
  // The unknown tag is quoted as lossy UTF-8, since a byte-string tag need not be valid text.
  return fail(unknown_variant(utf8_lossy(*tag), shape.tags));
}

// The number of elements from the cursor to the end of an array.
Result<std::size_t> count_left(Cursor c, Sequence rest) {
  // Takes the cursor and sequence by value, so walking an indefinite array to count it leaves the
  // caller's position untouched; a definite head's count is returned without reading.
  if (auto known = rest.known_left())
    return static_cast<std::size_t>(*known);
  std::size_t count = 0;
  while (rest.next(c)) {
    if (auto skipped = c.skip_item(); !skipped)
      return skipped.failure();
    ++count;
  }
  return count;
}

// An unsigned integer up to max is the value; any other integer fails as an invalid value and any
// other kind as an invalid type. With max 255 and expected "u8", 300 gives "invalid value: integer
// `300`, expected u8".
Result<std::uint64_t> uint_of(Cursor& c, const Item& item, std::uint64_t max,
                              std::string_view expected, const Rules& rules) {
  if (refused_tag(item, rules))
    return fail(invalid_type_text("tag", expected));
  const Head& h = item.head;
  if (h.major == Major::Unsigned && h.argument <= max)
    return h.argument;
  if (h.major == Major::Unsigned || h.major == Major::Negative) {
    return fail(invalid_value_text(describe_untagged(h, {}), expected));
  }
  return fail(wrong_type(c, item, expected));
}

Result<std::string> text_of(Cursor& c, const Item& item, const Rules& rules) {
  constexpr std::string_view kExpected = "a string";
  if (refused_tag(item, rules))
    return fail(invalid_type_text("tag", kExpected));
  const Head& h = item.head;
  if (h.major == Major::Text)
    return whole_string<std::string>(c, h);
  // With text_from_bytes a byte string is taken as text only if its bytes are UTF-8; otherwise it
  // fails as an invalid value naming "byte array", or "tag" when tags in front were skipped.
  if (h.major == Major::Bytes && rules.text_from_bytes) {
    auto text = whole_string<std::string>(c, h);
    if (text && !is_utf8(*text))
      return fail(invalid_value_text(item.tagged ? "tag" : "byte array", kExpected));
    return text;
  }
  return fail(wrong_type(c, item, kExpected));
}

}  // namespace

// ---- Failure texts ----

std::string describe(std::span<const std::uint8_t> bytes) {
  // Reads only the first item's head and, for a string, its bytes; a tagged item is named "tag",
  // and a failing read yields the error's text instead.
  Cursor c(bytes);
  auto item = c.item();
  if (!item)
    return item.error();
  return describe_rest(c, *item, true);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

// ---- Values ----

Result<std::string> read_text(Cursor& c, const Rules& rules) {
  auto item = c.item();
  if (!item)
    return item.failure();
  return text_of(c, *item, rules);
}

Result<Bytes> read_bytes(Cursor& c, const Rules& rules) {
  constexpr std::string_view kExpected = "byte array";
  auto item = open_item(c, rules, kExpected);
  if (!item)
    return item.failure();
  const Head& h = item->head;
  // A byte string is taken whole, and so is a text when bytes_from_text allows it.
  if (h.major == Major::Bytes || (h.major == Major::Text && rules.bytes_from_text))
    return whole_string<Bytes>(c, h);
  if (h.major != Major::Array)
    return fail(wrong_type(c, *item, kExpected));
  // One byte per integer, however many bytes the integer took.
  Sequence elements(h);
  Bytes out;
  if (auto count = elements.known_left())
    out.reserve(std::min<std::uint64_t>(*count, c.left()));
  while (elements.next(c)) {
    // Each element must be an unsigned integer of at most 255, read under the same tag rules.
    auto byte = read_uint(c, 255, "u8", rules);
    if (!byte)
      return byte.failure();
    out.push_back(static_cast<std::uint8_t>(*byte));
  }
  return out;
}

Result<std::uint64_t> read_uint(Cursor& c, std::uint64_t max, std::string_view expected,
                                const Rules& rules) {
  auto item = c.item();
  if (!item)
    return item.failure();
  return uint_of(c, *item, max, expected, rules);
}

Result<bool> read_bool(Cursor& c, const Rules& rules) {
  constexpr std::string_view kExpected = "a boolean";
  auto item = open_item(c, rules, kExpected);
  if (!item)
    return item.failure();
  // Simple value 20 is false and 21 is true.
  if (is_simple(item->head, 20) || is_simple(item->head, 21))
    return item->head.info == 21;
  return fail(wrong_type(c, *item, kExpected));
}

Result<std::optional<std::string>> read_nullable_text(Cursor& c, const Rules& rules) {
  auto item = c.item();
  if (!item)
    return item.failure();
  // Null (22) and undefined (23) both give an empty optional unless a tag in front is refused; a
  // refused tagged null falls through to text_of, which fails it as "tag".
  if (!refused_tag(*item, rules) && (is_simple(item->head, 22) || is_simple(item->head, 23))) {
    return std::optional<std::string>();
  }
  auto text = text_of(c, *item, rules);
  if (!text)
    return text.failure();
  return std::optional<std::string>(std::move(*text));
}

Result<Sequence> read_sequence(Cursor& c, const Rules& rules) {
  constexpr std::string_view kExpected = "a sequence";
  auto item = open_item(c, rules, kExpected);
  if (!item)
    return item.failure();
  if (item->head.major == Major::Array)
    return Sequence(item->head);
  return fail(wrong_type(c, *item, kExpected));
}

Element<std::string> text_element() {
  return {read_text, [](const std::string& text, Writer& w) { w.text(text); },
          [](const std::string& text, DebugText& out) { out.quoted(text); }};
}

// ---- Records ----

namespace detail {

Result<Key> read_key(Cursor& c) {
  auto item = c.item();
  if (!item)
    return item.failure();
  Key key{*item, {}, {}};
  if (is_string(item->head)) {
    if (auto r = short_string(c, item->head, key); !r)
      return r.failure();
  } else if (auto skipped = c.skip_rest(item->head, 0); !skipped) {
    return skipped.failure();
  }
  return key;
}

bool is_type_key(const Key& key, const Rules& rules) {
  // "type" counts only as a text or byte string equal to it whose tags are not refused, and under
  // short_keys only when definite.
  return is_string(key.item.head) && key.text() == kTypeKey && !refused_tag(key.item, rules) &&
         !(rules.short_keys && key.item.head.indefinite());
}

Result<std::optional<std::size_t>> field_for_key(const Key& key,
                                                 std::span<const std::string_view> names,
                                                 const Rules& rules) {
  constexpr std::string_view kExpected = "field identifier";
  if (refused_tag(key.item, rules))
    return fail(invalid_type_text("tag", kExpected));
  const Head& h = key.item.head;
  // An indefinite key counts as too long even when short; under short_keys such a string key is
  // not matched and falls to the failure below, so a 5,000-byte text key gives "invalid type:
  // string, expected field identifier".
  bool too_long = h.indefinite() || key.text().size() > kScratchSize;
  if (is_string(h) && !(rules.short_keys && too_long)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (key.text() == names[i])
        return std::optional<std::size_t>(i);
    }
    // A string that names no field gives an empty optional, not a failure.
    return std::optional<std::size_t>();
  }
  if (h.major == Major::Unsigned && rules.position_keys) {
    // With two names, key 1 is the second field and key 5 names none.
    if (h.argument < names.size())
      return std::optional<std::size_t>(h.argument);
    return std::optional<std::size_t>();
  }
  return fail(invalid_type_text(describe_key(key), kExpected));
}

Result<Body> record_body(Cursor& c, const RecordShape& shape) {
  auto item = open_item(c, shape.rules, shape.expecting);
  if (!item)
    return item.failure();
  const Head& h = item->head;
  bool array_form = h.major == Major::Array && shape.rules.array_form;
  if (h.major != Major::Map && !array_form)
    return fail(wrong_type(c, *item, shape.expecting));
  // The body keeps the cursor just after the head and a fresh sequence over it; for the array form
  // its size is counted ahead, an indefinite array being walked from a copy of the cursor.
  Body body{array_form, c, Sequence(h), 0, false};
  if (array_form) {
    auto size = count_left(c, body.rest);
    if (!size)
      return size.failure();
    body.size = *size;
  }
  return body;
}

// For "struct Envelope" with 1 found and 2 fields this gives "invalid length 1, expected struct
// Envelope with 2 elements".
std::string too_short(const RecordShape& shape, std::size_t found, std::size_t fields) {
  return invalid_length(found, std::string(shape.expecting) + " with " + elements_text(fields, ""));
}

// 3 found against 2 fields gives "invalid length 3, expected 2 elements in sequence".
std::string too_long(std::size_t found, std::size_t fields) {
  return invalid_length(found, elements_text(fields, " in sequence"));
}

}  // namespace detail

// ---- Tagged unions ----

Result<Tagged> read_tagged(Cursor& c, const UnionShape& shape) {
  auto item = open_item(c, shape.rules, shape.expecting);
  if (!item)
    return item.failure();
  const Head& h = item->head;
  Tagged out;
  if (h.major == Major::Map) {
    // The body takes the cursor as it stands after the map head, before the walk below, so the
    // fields are later read from the first entry.
    out.body = Body{false, c, Sequence(h), 0, true};
    // The tag first, wherever it stands; the fields are read after it.
    Sequence entries(h);
    std::optional<std::size_t> variant;
    while (entries.next(c)) {
      auto key = detail::read_key(c);
      if (!key)
        return key.failure();
      if (!detail::is_type_key(*key, shape.rules)) {
        // Every entry other than "type" is counted into the body's size and its value skipped.
        ++out.body.size;
        if (auto skipped = c.skip_item(); !skipped)
          return skipped.failure();
        continue;
      }
      // A second "type" key fails, even with the same tag.
      if (variant)
        return fail(duplicate_field(kTypeKey));
      auto found = variant_of(c, shape);
      if (!found)
        return found.failure();
      variant = *found;
    }
    if (!variant)
      return fail(missing_field(kTypeKey));
    out.variant = *variant;
    return out;
  }
  if (h.major == Major::Array && shape.rules.array_form) {
    Sequence elements(h);
    // An empty array has no tag and fails as a missing "type".
    if (!elements.next(c))
      return fail(missing_field(kTypeKey));
    auto found = variant_of(c, shape);
    if (!found)
      return found.failure();
    out.variant = *found;
    // The size counts only the elements after the tag, from a copy of the cursor; the body then
    // resumes just after the tag.
    auto size = count_left(c, elements);
    if (!size)
      return size.failure();
    out.body = Body{true, c, elements, *size, false};
    return out;
  }
  return fail(wrong_type(c, *item, shape.expecting));
}

Result<void> read_unit_body(const Body& body) {
  // A unit variant in array form takes no elements after its tag: ["ping-v1", 1] has size 1 and
  // gives "invalid length 1, expected 0 elements in sequence". The map form passes whatever
  // entries it has.
  if (body.array_form && body.size > 0) {
    return fail(detail::too_long(body.size, 0));
  }
  return {};
}

}  // namespace uvo::cbor
