// The body of a CBOR record, and of a tagged union's variant: the entries of
// its map or the rest of its array, read field by field into a record of a
// table. Internals of base/cbor_record.h and base/cbor_tagged_union.h.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cbor_cursor.h"
#include "base/cbor_failures.h"
#include "base/cbor_field.h"
#include "base/cbor_key.h"
#include "base/cbor_rules.h"
#include "base/cbor_sequence.h"
#include "base/field_presence.h"
#include "base/result.h"

namespace uvo::cbor {

// How a record is read: its name in failures and its format's leniencies.
struct RecordShape {
  // Names the record in failures: "struct WireEnvelope", or "map".
  std::string_view expecting;
  Rules rules;
};

// What follows a record's head, or a union's tag: the entries of its map, or
// the rest of its array. A position in the input, which must outlive it.
struct Body {
  bool array_form = false;
  // At the first entry or element; reading the body moves it to the end.
  Cursor at{std::span<const std::uint8_t>()};
  Sequence rest;
  // The entries or elements it holds; a union's "type" entries not counted.
  std::size_t size = 0;
  // A union's map, whose "type" entries are no fields.
  bool has_type_entries = false;
};

namespace detail {
// The key under which a union's map carries its variant's tag.
inline constexpr std::string_view kTypeKey = "type";
bool is_type_key(const Key& key, const Rules& rules);
// The field a key names, nullopt for a key to skip, or the failure.
Result<std::optional<std::size_t>> field_for_key(const Key& key,
                                                 std::span<const std::string_view> names,
                                                 const Rules& rules);
Result<Body> record_body(Cursor& c, const RecordShape& shape);
std::string too_short(const RecordShape& shape, std::size_t found, std::size_t fields);
std::string too_long(std::size_t found, std::size_t fields);
}  // namespace detail

// The fields of `body`, read into a record; the cursor of `body` ends after it.
template <class T>
Result<T> read_body(Body& body, const RecordShape& shape, std::span<const Field<T>> fields) {
  T out{};
  Cursor& c = body.at;
  if (body.array_form) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= body.size || !body.rest.next(c))
        return fail(detail::too_short(shape, i, fields.size()));
      if (auto r = fields[i].read(c, out, shape.rules); !r)
        return r.failure();
    }
    if (body.size > fields.size() || body.rest.next(c)) {
      return fail(detail::too_long(body.size, fields.size()));
    }
    return out;
  }
  std::vector<std::string_view> names;
  names.reserve(fields.size());
  for (const Field<T>& f : fields)
    names.push_back(f.name);
  std::vector<bool> seen(fields.size(), false);
  while (body.rest.next(c)) {
    auto key = detail::read_key(c);
    if (!key)
      return key.failure();
    if (body.has_type_entries && detail::is_type_key(*key, shape.rules)) {
      if (auto skipped = c.skip_item(); !skipped)
        return skipped.failure();
      continue;
    }
    auto index = detail::field_for_key(*key, names, shape.rules);
    if (!index)
      return index.failure();
    if (!*index) {
      if (auto skipped = c.skip_item(); !skipped)
        return skipped.failure();
      continue;
    }
    std::size_t i = **index;
    if (seen[i])
      return fail(duplicate_field(fields[i].name));
    if (auto r = fields[i].read(c, out, shape.rules); !r)
      return r.failure();
    seen[i] = true;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == Presence::Required)
      return fail(missing_field(fields[i].name));
  }
  return out;
}

}  // namespace uvo::cbor
