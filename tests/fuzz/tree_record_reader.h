// The record reader as it stood when it read a decoded tree: the reference
// that the streaming reader in base/cbor_record.h must agree with, text for
// text, on every input that the tree decoder holds in its memory budget. It
// walks a cbor::Value and holds back a union's entries until its tag is
// known, which is all the streaming reader does differently. Only the
// differential fuzz target uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cbor_record.h"
#include "base/cbor_tagged_union.h"
#include "base/field_presence.h"
#include "tests/support/cbor_tree.h"

namespace uvo::fuzz::tree {

using cbor::Rules;
using cbor::Value;

// The invalid-type texts' names of what was found, as cbor::describe.
std::string describe(const Value& found);

// Each reader takes the rules of the record or union that holds the item and fails with the texts
// built in the .cpp file.
Result<std::string> read_text(const Value& v, const Rules& rules);
Result<Bytes> read_bytes(const Value& v, const Rules& rules);
Result<std::uint64_t> read_uint(const Value& v, std::uint64_t max, std::string_view expected,
                                const Rules& rules);
Result<bool> read_bool(const Value& v, const Rules& rules);
Result<std::optional<std::string>> read_nullable_text(const Value& v, const Rules& rules);
Result<std::span<const Value>> read_sequence(const Value& v, const Rules& rules);

// A type-erased reader, so field and read_list can take the plain readers and lambdas alike.
template <class T>
using Reader = std::function<Result<T>(const Value&, const Rules&)>;

// Stops at the first element that fails and returns that failure. An empty array gives an empty
// vector.
template <class T>
Result<std::vector<T>> read_list(const Value& v, const Rules& rules, const Reader<T>& read) {
  auto elements = read_sequence(v, rules);
  if (!elements)
    return elements.failure();
  std::vector<T> out;
  for (const Value& element : *elements) {
    auto item = read(element, rules);
    if (!item)
      return item.failure();
    out.push_back(std::move(*item));
  }
  return out;
}

// One field of a record: its name as a map key, the step that stores its value into a T, and
// whether the field must appear.
template <class T>
struct Field {
  std::string_view name;
  std::function<Result<void>(const Value&, T&, const Rules&)> read;
  Presence presence = Presence::Required;
};

// Binds a member pointer to a reader. The member is assigned only when the read succeeds, so a
// failed read leaves the value it had.
template <class T, class M>
Field<T> field(M T::*member, std::string_view name, Reader<M> read,
               Presence presence = Presence::Required) {
  return {name,
          [member, read](const Value& v, T& out, const Rules& rules) -> Result<void> {
            auto value = read(v, rules);
            if (!value)
              return value.failure();
            out.*member = std::move(*value);
            return {};
          },
          presence};
}

// Only one of entries and elements is used, depending on array_form. Both borrow from the decoded
// tree, which must outlive the body.
struct Body {
  bool array_form = false;
  std::vector<const cbor::MapEntry*> entries;
  std::span<const Value> elements;
};

Result<std::optional<std::size_t>> field_for_key(const Value& key,
                                                 std::span<const std::string_view> names,
                                                 const Rules& rules);
Result<Body> record_body(const Value& item, const cbor::RecordShape& shape);

// In array form, fields are read by position. Too few elements fail at the first missing index: 3
// fields with 2 elements give too_short(shape, 2, 3). Extra elements are reported only after every
// field has read, so a bad field's error comes first. In map form, unknown keys are skipped, a
// repeated field fails at its second entry, and missing required fields are checked only after all
// entries. An absent optional field keeps its value from T{}.
template <class T>
Result<T> read_body(const Body& body, const cbor::RecordShape& shape,
                    std::span<const Field<T>> fields) {
  T out{};
  if (body.array_form) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= body.elements.size())
        return fail(cbor::detail::too_short(shape, i, fields.size()));
      if (auto r = fields[i].read(body.elements[i], out, shape.rules); !r)
        return r.failure();
    }
    if (body.elements.size() > fields.size())
      return fail(cbor::detail::too_long(body.elements.size(), fields.size()));
    return out;
  }
  std::vector<std::string_view> names;
  for (const Field<T>& f : fields)
    names.push_back(f.name);
  std::vector<bool> seen(fields.size(), false);
  for (const cbor::MapEntry* entry : body.entries) {
    auto index = field_for_key(entry->key, names, shape.rules);
    if (!index)
      return index.failure();
    if (!*index)
      continue;
    std::size_t i = **index;
    if (seen[i])
      return fail(cbor::duplicate_field(fields[i].name));
    if (auto r = fields[i].read(entry->value, out, shape.rules); !r)
      return r.failure();
    seen[i] = true;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == Presence::Required)
      return fail(cbor::missing_field(fields[i].name));
  }
  return out;
}

// Combines record_body and read_body, so an item of the wrong shape fails before any field is
// read.
template <class T>
Result<T> read_record(const Value& item, const cbor::RecordShape& shape,
                      std::span<const Field<T>> fields) {
  auto body = record_body(item, shape);
  if (!body)
    return body.failure();
  return read_body<T>(*body, shape, fields);
}

// variant is a position in the union shape's tags. body holds the union's remaining entries or
// elements, without the type.
struct Tagged {
  std::size_t variant = 0;
  Body body;
};

Result<Tagged> read_tagged(const Value& item, const cbor::UnionShape& shape);
Result<void> read_unit_body(const Body& body);

}  // namespace uvo::fuzz::tree
