/*
 * Builds the failure texts of the record reader. describe and wrong_type read the item under a
 * cursor past its tags, and read a text's bytes into a Key so that they can be quoted.
 * describe_untagged then names the item's kind, and describe_key does the same for an item already
 * held in a Key. The other functions fill fixed phrases with a length, a field name or found and
 * expected texts.
 */
#include "base/cbor_failures.h"

#include "base/cbor_debug.h"
#include "base/cbor_number_text.h"
#include "base/cbor_rules.h"
#include "base/quoted_text.h"

namespace uvo::cbor {
namespace {

// What the item whose head was just read is; "tag" for a tagged one when
// `tags_count`. Reads a string's bytes to quote them.
std::string describe_rest(Cursor& c, const Item& item, bool tags_count) {
  // tags_count is true from describe and false from wrong_type, so only describe reports a tagged
  // item as "tag".
  if (tags_count && item.tagged)
    return "tag";
  detail::Key key{item, {}, {}};
  // When the string's bytes cannot be read, its kind is still named from the head alone, with
  // empty text.
  if (detail::is_string(item.head) && !detail::read_key_string(c, item.head, key))
    return detail::describe_untagged(item.head, {});
  return detail::describe_key(key);
}

}  // namespace

std::string describe(std::span<const std::uint8_t> bytes) {
  Cursor c(bytes);
  auto item = c.item();
  // A malformed first item yields the cursor's own failure text, offset included.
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

namespace detail {

std::string invalid_type_text(std::string found, std::string_view expected) {
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::string invalid_value_text(std::string found, std::string_view expected) {
  return "invalid value: " + found + ", expected " + std::string(expected);
}

std::string describe_untagged(const Head& h, std::string_view text) {
  switch (h.major) {
    case Major::Unsigned:
      return "integer `" + std::to_string(h.argument) + "`";
    case Major::Negative:
      return "integer `" + negative_decimal(h.argument) + "`";
    case Major::Text:
      // A text longer than kScratchSize is named without quotation; a shorter one is cut by
      // shorten_quoted before escaping.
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
  // Simple items are told apart by their additional information: 20 to 23 are named, 24 carries
  // its value in the argument, and 25 to 27 are floats decoded by float_of.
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
      // Other infos name themselves: info 16 gives "simple value 16".
      return "simple value " + std::to_string(h.info);
  }
}

std::string describe_key(const Key& key) {
  return describe_untagged(key.item.head, key.text());
}

std::string wrong_type(Cursor& c, const Item& item, std::string_view expected) {
  return invalid_type_text(describe_rest(c, item, false), expected);
}

}  // namespace detail

}  // namespace uvo::cbor
