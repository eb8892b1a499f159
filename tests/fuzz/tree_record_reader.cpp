/*
 * A reference reader that works on a fully decoded cbor::Value tree and turns items into text,
 * bytes, integers, booleans, sequences, record bodies and tagged-union bodies. Each reader first
 * refuses a tagged item unless the rules skip tags, then checks the item's type and builds its
 * failure text with describe, so the texts can be compared word for word with another reader's.
 * record_body and read_tagged turn a map or an array into a Body, which read_body in the header
 * then fills field by field. The Rules flags decide which other forms are accepted, such as text
 * from bytes, keys by position or the array form of records.
 */
#include "tests/fuzz/tree_record_reader.h"

#include "base/cbor_number_text.h"
#include "base/quoted_text.h"
#include "base/unknown_variant.h"
#include "base/utf8.h"

namespace uvo::fuzz::tree {
namespace {

using cbor::Type;

// The map key whose value names a union's variant in its map form.
constexpr std::string_view kTypeKey = "type";

// A tagged item is refused unless skip_tags is set. With skip_tags, the tags are ignored and the
// item is read as if it were untagged.
bool refused_tag(const Value& v, const Rules& rules) {
  return !v.tags.empty() && !rules.skip_tags;
}

// Names an item by its type alone and ignores any tags. For example, 5 gives integer `5`, and a
// text longer than kScratchSize is named only "string", with nothing quoted.
std::string describe_untagged(const Value& v) {
  switch (v.type) {
    case Type::Unsigned:
    case Type::Negative:
      return "integer `" + cbor::decimal(v) + "`";
    case Type::Text:
      if (v.chars().size() > cbor::kScratchSize)
        return "string";
      return "string " + cbor::debug_quoted(shorten_quoted(v.chars()));
    case Type::Bytes:
      return "byte array";
    case Type::Array:
      return "sequence";
    case Type::Map:
      return "map";
    case Type::Bool:
      return v.number ? "boolean `true`" : "boolean `false`";
    case Type::Null:
      return "null";
    case Type::Undefined:
      return "undefined";
    case Type::Simple:
      return "simple value " + std::to_string(v.number);
    case Type::Float:
      return "floating point `" + cbor::float_text(v.float_value()) + "`";
  }
  // Reached only when v.type holds a value outside the enumerators handled above.
  return "unknown item";
}

// Used when the tag check has failed, so a tagged item is named "tag". For example, a tagged text
// read as text without skip_tags gives "invalid type: tag, expected a string".
std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// Used once the tag check has passed, so even an item with skipped tags is named by its type.
std::string untagged_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe_untagged(found) + ", expected " + std::string(expected);
}

// A variant name must be a definite-length text or byte string no longer than kScratchSize. It is
// compared byte for byte with shape.tags, and the answer is its position there. An unknown name is
// reported through a lossy UTF-8 copy, so bytes that are not UTF-8 can still be shown.
Result<std::size_t> variant_of(const Value& tag, const cbor::UnionShape& shape) {
  bool stringy = tag.type == Type::Text || tag.type == Type::Bytes;
  if (!stringy || tag.indefinite || tag.chars().size() > cbor::kScratchSize)
    return fail(untagged_type(tag, "str or bytes"));
  for (std::size_t i = 0; i < shape.tags.size(); ++i) {
    if (tag.chars() == shape.tags[i])
      return i;
  }
  return fail(unknown_variant(utf8_lossy(tag.chars()), shape.tags));
}

// Only a key that passes every one of these tests is the type key. Any other key, including an
// indefinite "type" under short_keys, stays among the body's entries as an ordinary field.
bool is_type_key(const Value& key, const Rules& rules) {
  return (key.type == Type::Text || key.type == Type::Bytes) && key.chars() == kTypeKey &&
         !refused_tag(key, rules) && !(rules.short_keys && key.indefinite);
}

}  // namespace

// Any tagged item is named just "tag", whatever its type.
std::string describe(const Value& found) {
  return found.tags.empty() ? describe_untagged(found) : "tag";
}

// Bytes count as text only under text_from_bytes and only when they are valid UTF-8. Bytes that
// are not UTF-8 give "invalid value", not "invalid type".
Result<std::string> read_text(const Value& v, const Rules& rules) {
  constexpr std::string_view kExpected = "a string";
  if (refused_tag(v, rules))
    return fail(invalid_type(v, kExpected));
  if (v.type == Type::Text)
    return std::string(v.chars());
  if (v.type == Type::Bytes && rules.text_from_bytes) {
    if (!is_utf8(v.chars()))
      return fail("invalid value: " + describe(v) + ", expected " + std::string(kExpected));
    return std::string(v.chars());
  }
  return fail(untagged_type(v, kExpected));
}

// Takes three forms: a byte string, a text under bytes_from_text, or an array of integers from 0
// to 255. The first bad element ends the read, so [1, 256] fails with "invalid value: integer
// `256`, expected u8".
Result<Bytes> read_bytes(const Value& v, const Rules& rules) {
  constexpr std::string_view kExpected = "byte array";
  if (refused_tag(v, rules))
    return fail(invalid_type(v, kExpected));
  if (v.type == Type::Bytes || (v.type == Type::Text && rules.bytes_from_text)) {
    auto span = v.byte_span();
    return Bytes(span.begin(), span.end());
  }
  if (v.type == Type::Array) {
    Bytes out;
    for (const Value& element : v.items) {
      auto byte = read_uint(element, 255, "u8", rules);
      if (!byte)
        return byte.failure();
      out.push_back(static_cast<std::uint8_t>(*byte));
    }
    return out;
  }
  return fail(untagged_type(v, kExpected));
}

// An unsigned value above max, or any negative value, is the right type with a wrong value. For
// example, with max 255, -1 gives "invalid value: integer `-1`, expected ...". Any other type
// gives "invalid type".
Result<std::uint64_t> read_uint(const Value& v, std::uint64_t max, std::string_view expected,
                                const Rules& rules) {
  if (refused_tag(v, rules))
    return fail(invalid_type(v, expected));
  if (v.type == Type::Unsigned && v.number <= max)
    return v.number;
  if (v.type == Type::Unsigned || v.type == Type::Negative)
    return fail("invalid value: " + describe_untagged(v) + ", expected " + std::string(expected));
  return fail(untagged_type(v, expected));
}

Result<bool> read_bool(const Value& v, const Rules& rules) {
  if (refused_tag(v, rules))
    return fail(invalid_type(v, "a boolean"));
  if (v.type == Type::Bool)
    return v.number != 0;
  return fail(untagged_type(v, "a boolean"));
}

// Null or undefined become an empty optional only when the item is not refused for its tags. A
// refused tagged null falls through to read_text, which reports the tag.
Result<std::optional<std::string>> read_nullable_text(const Value& v, const Rules& rules) {
  if (!refused_tag(v, rules) && (v.type == Type::Null || v.type == Type::Undefined))
    return std::optional<std::string>();
  auto text = read_text(v, rules);
  if (!text)
    return text.failure();
  return std::optional<std::string>(std::move(*text));
}

// The span points into v.items, so it is valid only while v lives.
Result<std::span<const Value>> read_sequence(const Value& v, const Rules& rules) {
  if (refused_tag(v, rules))
    return fail(invalid_type(v, "a sequence"));
  if (v.type == Type::Array)
    return std::span<const Value>(v.items);
  return fail(untagged_type(v, "a sequence"));
}

// Answers the field's index in names, an empty optional for a key that names no field (the caller
// skips it), or a failure for a key of the wrong type. Under short_keys, an indefinite or overlong
// text key is not matched and falls to the type error. Under position_keys, an unsigned key picks
// a field by position: with names {a, b}, key 1 picks b and key 5 is unknown.
Result<std::optional<std::size_t>> field_for_key(const Value& key,
                                                 std::span<const std::string_view> names,
                                                 const Rules& rules) {
  constexpr std::string_view kExpected = "field identifier";
  if (refused_tag(key, rules))
    return fail(invalid_type(key, kExpected));
  bool stringy = key.type == Type::Text || key.type == Type::Bytes;
  bool too_long = key.indefinite || key.chars().size() > cbor::kScratchSize;
  if (stringy && !(rules.short_keys && too_long)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (key.chars() == names[i])
        return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>();
  }
  if (key.type == Type::Unsigned && rules.position_keys) {
    if (key.number < names.size())
      return std::optional<std::size_t>(key.number);
    return std::optional<std::size_t>();
  }
  return fail(untagged_type(key, kExpected));
}

// The body borrows from item: map entries are kept as pointers and array elements as a span. The
// item must therefore outlive the body.
Result<Body> record_body(const Value& item, const cbor::RecordShape& shape) {
  if (refused_tag(item, shape.rules))
    return fail(invalid_type(item, shape.expecting));
  Body body;
  if (item.type == Type::Map) {
    for (const cbor::MapEntry& entry : item.entries)
      body.entries.push_back(&entry);
    return body;
  }
  if (item.type == Type::Array && shape.rules.array_form) {
    body.array_form = true;
    body.elements = item.items;
    return body;
  }
  return fail(untagged_type(item, shape.expecting));
}

// In map form, every entry is scanned. Entries other than the type key are set aside in their
// order, and a second type key fails as a duplicate even if it repeats the same name. In array
// form, the first element names the variant and the rest form the body, so an empty array lacks
// "type".
Result<Tagged> read_tagged(const Value& item, const cbor::UnionShape& shape) {
  if (refused_tag(item, shape.rules))
    return fail(invalid_type(item, shape.expecting));
  Tagged out;
  if (item.type == Type::Map) {
    std::optional<std::size_t> variant;
    for (const cbor::MapEntry& entry : item.entries) {
      if (!is_type_key(entry.key, shape.rules)) {
        out.body.entries.push_back(&entry);
        continue;
      }
      if (variant)
        return fail(cbor::duplicate_field(kTypeKey));
      auto found = variant_of(entry.value, shape);
      if (!found)
        return found.failure();
      variant = *found;
    }
    if (!variant)
      return fail(cbor::missing_field(kTypeKey));
    out.variant = *variant;
    return out;
  }
  if (item.type == Type::Array && shape.rules.array_form) {
    if (item.items.empty())
      return fail(cbor::missing_field(kTypeKey));
    auto found = variant_of(item.items.front(), shape);
    if (!found)
      return found.failure();
    out.variant = *found;
    out.body.array_form = true;
    out.body.elements = std::span<const Value>(item.items).subspan(1);
    return out;
  }
  return fail(untagged_type(item, shape.expecting));
}

// Only an array-form body can be too long: for example, ["unit-v1", 1] fails with too_long(1, 0).
// A map-form unit accepts any other entries.
Result<void> read_unit_body(const Body& body) {
  if (body.array_form && !body.elements.empty())
    return fail(cbor::detail::too_long(body.elements.size(), 0));
  return {};
}

}  // namespace uvo::fuzz::tree
