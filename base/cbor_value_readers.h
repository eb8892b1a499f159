// The values of the CBOR record reader's fields (base/cbor_record.h), read
// with the leniencies of a format's Rules. Each reads one whole item at the
// cursor, tags in front included, and on success leaves the cursor after it;
// the failures are the texts of base/cbor_failures.h. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/cbor_cursor.h"
#include "base/cbor_rules.h"
#include "base/result.h"

namespace uvo::cbor {

// A text field: "a string".
Result<std::string> read_text(Cursor& c, const Rules& rules);
// A bytes field: a byte string, an array of integers 0 to 255, or a text: "byte array".
Result<Bytes> read_bytes(Cursor& c, const Rules& rules);
// An unsigned integer up to `max`; `expected` names the type ("u64", "u32").
Result<std::uint64_t> read_uint(Cursor& c, std::uint64_t max, std::string_view expected,
                                const Rules& rules);
// false or true: "a boolean".
Result<bool> read_bool(Cursor& c, const Rules& rules);
// null or undefined for none, else a text.
Result<std::optional<std::string>> read_nullable_text(Cursor& c, const Rules& rules);

namespace detail {
// The item at the cursor where `expected` belongs, a tagged one refused
// unless the rules skip tags.
Result<Item> open_item(Cursor& c, const Rules& rules, std::string_view expected);
}  // namespace detail

}  // namespace uvo::cbor
