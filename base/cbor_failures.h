// The failure texts of the CBOR record reader (base/cbor_record.h), in the
// words that peers built on other CBOR libraries show their users:
//   "invalid type: {found}, expected {what}"   "invalid value: {found}, expected {what}"
//   "invalid length {n}, expected {what}"      "missing field `{name}`"
//   "duplicate field `{name}`"                 "unknown variant `{tag}`, expected {tags}"
// (the last from base/unknown_variant.h). What such a text quotes of the
// input (a string value, a tag) stays whole up to 256 characters; a longer
// one is cut at a character and ends with "…". Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/cbor_cursor.h"
#include "base/cbor_key.h"

namespace uvo::cbor {

// What the first item of `item` is, for the invalid-type texts: "integer
// `5`", "integer `-2`", "string \"abc\"", "byte array", "sequence", "map",
// "boolean `true`", "null", "undefined", "floating point `1.5`", "simple value
// 16", or "tag" for a tagged item.
std::string describe(std::span<const std::uint8_t> item);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

namespace detail {
std::string invalid_type_text(std::string found, std::string_view expected);
std::string invalid_value_text(std::string found, std::string_view expected);
// What the item of head `h` is, its tags aside; `text` holds a string
// item's bytes, as far as a Key keeps them.
std::string describe_untagged(const Head& h, std::string_view text);
std::string describe_key(const Key& key);
// The item whose head was just read, found where `expected` belongs, is of
// another kind. Reads a string's bytes to quote them.
std::string wrong_type(Cursor& c, const Item& item, std::string_view expected);
}  // namespace detail

}  // namespace uvo::cbor
