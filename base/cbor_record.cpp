#include "base/cbor_record.h"

#include "base/quoted_text.h"
#include "base/utf8.h"

namespace uvo::cbor {
namespace {

constexpr std::string_view kTypeKey = "type";

bool refused_tag(const Value& v, const Rules& rules) {
  return !v.tags.empty() && !rules.skip_tags;
}

std::string describe_untagged(const Value& v) {
  switch (v.type) {
    case Type::Unsigned:
    case Type::Negative:
      return "integer `" + decimal(v) + "`";
    case Type::Text:
      if (v.chars().size() > kScratchSize)
        return "string";
      return "string " + debug_quoted(shorten_quoted(v.chars()));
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
      return "floating point `" + float_text(v.float_value()) + "`";
  }
  return "unknown item";
}

std::string elements_text(std::size_t n, std::string_view tail) {
  return std::to_string(n) + (n == 1 ? " element" : " elements") + std::string(tail);
}

// The variant a tag value names. Tags in front of it are always skipped.
Result<std::size_t> variant_of(const Value& tag, const UnionShape& shape) {
  bool stringy = tag.type == Type::Text || tag.type == Type::Bytes;
  if (!stringy || tag.indefinite || tag.chars().size() > kScratchSize) {
    return fail("invalid type: " + describe_untagged(tag) + ", expected str or bytes");
  }
  for (std::size_t i = 0; i < shape.tags.size(); ++i) {
    if (tag.chars() == shape.tags[i])
      return i;
  }
  return fail(unknown_variant(utf8_lossy(tag.chars()), shape.tags));
}

bool is_type_key(const Value& key, const Rules& rules) {
  return (key.type == Type::Text || key.type == Type::Bytes) && key.chars() == kTypeKey &&
         !refused_tag(key, rules) && !(rules.short_keys && key.indefinite);
}

}  // namespace

// ---- Failure texts ----

std::string describe(const Value& found) {
  return found.tags.empty() ? describe_untagged(found) : "tag";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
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

std::string unknown_variant(std::string_view tag, std::span<const std::string_view> tags) {
  std::string text = "unknown variant `" + shorten_quoted(tag) + "`, ";
  if (tags.empty())
    return text + "there are no variants";
  text += "expected ";
  if (tags.size() == 1)
    return text + "`" + std::string(tags[0]) + "`";
  if (tags.size() == 2) {
    return text + "`" + std::string(tags[0]) + "` or `" + std::string(tags[1]) + "`";
  }
  text += "one of ";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i)
      text += ", ";
    text += "`" + std::string(tags[i]) + "`";
  }
  return text;
}

// ---- Values ----

Result<std::string> read_text(const Value& v, const Rules& rules) {
  constexpr std::string_view kExpected = "a string";
  if (refused_tag(v, rules))
    return fail(invalid_type(v, kExpected));
  if (v.type == Type::Text)
    return std::string(v.chars());
  if (v.type == Type::Bytes && rules.text_from_bytes) {
    if (!is_utf8(v.chars()))
      return fail(invalid_value(v, kExpected));
    return std::string(v.chars());
  }
  return fail("invalid type: " + describe_untagged(v) + ", expected " + std::string(kExpected));
}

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
    out.reserve(v.items.size());
    for (const Value& element : v.items) {
      auto byte = read_uint(element, 255, "u8", rules);
      if (!byte)
        return byte.failure();
      out.push_back(static_cast<std::uint8_t>(*byte));
    }
    return out;
  }
  return fail("invalid type: " + describe_untagged(v) + ", expected " + std::string(kExpected));
}

Result<std::uint64_t> read_uint(const Value& v, std::uint64_t max, std::string_view expected,
                                const Rules& rules) {
  if (refused_tag(v, rules))
    return fail(invalid_type(v, expected));
  std::string found = describe_untagged(v);
  if (v.type == Type::Unsigned && v.number <= max)
    return v.number;
  if (v.type == Type::Unsigned || v.type == Type::Negative) {
    return fail("invalid value: " + found + ", expected " + std::string(expected));
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

Result<bool> read_bool(const Value& v, const Rules& rules) {
  constexpr std::string_view kExpected = "a boolean";
  if (refused_tag(v, rules))
    return fail(invalid_type(v, kExpected));
  if (v.type == Type::Bool)
    return v.number != 0;
  return fail("invalid type: " + describe_untagged(v) + ", expected " + std::string(kExpected));
}

Result<std::optional<std::string>> read_optional_text(const Value& v, const Rules& rules) {
  if (!refused_tag(v, rules) && (v.type == Type::Null || v.type == Type::Undefined)) {
    return std::optional<std::string>();
  }
  auto text = read_text(v, rules);
  if (!text)
    return text.failure();
  return std::optional<std::string>(std::move(*text));
}

Result<std::span<const Value>> read_sequence(const Value& v, const Rules& rules) {
  constexpr std::string_view kExpected = "a sequence";
  if (refused_tag(v, rules))
    return fail(invalid_type(v, kExpected));
  if (v.type == Type::Array)
    return std::span<const Value>(v.items);
  return fail("invalid type: " + describe_untagged(v) + ", expected " + std::string(kExpected));
}

Element<std::string> text_element() {
  return {read_text, [](const std::string& text, Writer& w) { w.text(text); },
          [](const std::string& text, DebugText& out) { out.quoted(text); }};
}

// ---- Records ----

namespace detail {

Result<std::optional<std::size_t>> field_for_key(const Value& key,
                                                 std::span<const std::string_view> names,
                                                 const Rules& rules) {
  constexpr std::string_view kExpected = "field identifier";
  if (refused_tag(key, rules))
    return fail(invalid_type(key, kExpected));
  bool stringy = key.type == Type::Text || key.type == Type::Bytes;
  bool too_long = key.indefinite || key.chars().size() > kScratchSize;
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
  return fail("invalid type: " + describe_untagged(key) + ", expected " + std::string(kExpected));
}

Result<Body> record_body(const Value& item, const RecordShape& shape) {
  if (refused_tag(item, shape.rules))
    return fail(invalid_type(item, shape.expecting));
  Body body;
  if (item.type == Type::Map) {
    body.entries.reserve(item.entries.size());
    for (const MapEntry& entry : item.entries)
      body.entries.push_back(&entry);
    return body;
  }
  if (item.type == Type::Array && shape.rules.array_form) {
    body.array_form = true;
    body.elements = item.items;
    return body;
  }
  return fail("invalid type: " + describe_untagged(item) + ", expected " +
              std::string(shape.expecting));
}

std::string too_short(const RecordShape& shape, std::size_t found, std::size_t fields) {
  return invalid_length(found, std::string(shape.expecting) + " with " + elements_text(fields, ""));
}

std::string too_long(std::size_t found, std::size_t fields) {
  return invalid_length(found, elements_text(fields, " in sequence"));
}

}  // namespace detail

// ---- Tagged unions ----

Result<Tagged> read_tagged(const Value& item, const UnionShape& shape) {
  if (refused_tag(item, shape.rules))
    return fail(invalid_type(item, shape.expecting));
  Tagged out;
  if (item.type == Type::Map) {
    std::optional<std::size_t> variant;
    for (const MapEntry& entry : item.entries) {
      if (!is_type_key(entry.key, shape.rules)) {
        out.body.entries.push_back(&entry);
        continue;
      }
      if (variant)
        return fail(duplicate_field(kTypeKey));
      auto found = variant_of(entry.value, shape);
      if (!found)
        return found.failure();
      variant = *found;
    }
    if (!variant)
      return fail(missing_field(kTypeKey));
    out.variant = *variant;
    return out;
  }
  if (item.type == Type::Array && shape.rules.array_form) {
    if (item.items.empty())
      return fail(missing_field(kTypeKey));
    auto found = variant_of(item.items.front(), shape);
    if (!found)
      return found.failure();
    out.variant = *found;
    out.body.array_form = true;
    out.body.elements = std::span<const Value>(item.items).subspan(1);
    return out;
  }
  return fail("invalid type: " + describe_untagged(item) + ", expected " +
              std::string(shape.expecting));
}

Result<void> read_unit_body(const Body& body) {
  if (body.array_form && !body.elements.empty()) {
    return fail(detail::too_long(body.elements.size(), 0));
  }
  return {};
}

}  // namespace uvo::cbor
