// The one table of a tagged union over std::variant: each alternative's tag,
// name and fields (base/cbor_record.h), driving its writer, its lenient
// reader and its debug form. A union carries its variant's tag under the key
// "type" anywhere in its map, or as the first element of its array form; the
// rest of the item is the variant's Body. Constant once built; use it from
// any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/cbor_body.h"
#include "base/cbor_checked_read.h"
#include "base/cbor_cursor.h"
#include "base/cbor_debug.h"
#include "base/cbor_field.h"
#include "base/cbor_record.h"
#include "base/cbor_record_debug.h"
#include "base/cbor_rules.h"
#include "base/cbor_writer.h"
#include "base/result.h"

namespace uvo::cbor {

// How a tagged union is read: its name, its tags and its format's leniencies.
struct UnionShape {
  // Names the union when the item is neither map nor array.
  std::string_view expecting;
  // The tags in declaration order; `Tagged::variant` indexes them.
  std::span<const std::string_view> tags;
  Rules rules;
};

struct Tagged {
  std::size_t variant = 0;
  Body body;
};

// The variant that the union at the cursor names, and the rest of it.
Result<Tagged> read_tagged(Cursor& c, const UnionShape& shape);

// A variant without fields: a map's other entries are ignored; in the array
// form nothing may follow the tag.
Result<void> read_unit_body(const Body& body);

// One alternative of a tagged union: the tag it travels under, how failures name
// it ("struct variant Thing::Envelope") and its fields. One without fields is a
// unit variant, read with read_unit_body.
template <class T>
struct Alternative {
  std::string_view tag;
  std::string_view expecting;
  std::span<const Field<T>> fields = {};
};

// The one table of a tagged union over std::variant<Ts...>. The constructor
// takes one Alternative<T> for each alternative of the variant, in its order,
// so a row missing, extra or out of place does not compile. Constant once
// built; fields point to tables that must outlive it.
template <class Variant>
class TaggedUnion;

template <class... Ts>
class TaggedUnion<std::variant<Ts...>> {
 public:
  using Variant = std::variant<Ts...>;
  static constexpr std::size_t size = sizeof...(Ts);

  constexpr TaggedUnion(std::string_view expecting, Rules rules, Alternative<Ts>... alternatives)
      : expecting_(expecting),
        rules_(rules),
        alternatives_(alternatives...),
        tags_{alternatives.tag...},
        names_{detail::short_name(alternatives.expecting)...} {}

  // In the variant's order: the tags, and the alternatives' own names (what
  // follows the last "::" of `expecting`: "Envelope").
  constexpr const std::array<std::string_view, size>& tags() const { return tags_; }
  constexpr const std::array<std::string_view, size>& names() const { return names_; }

  // A definite-length map: "type" and the tag, then the fields in table order.
  void write(const Variant& value, Writer& w) const {
    std::visit([&](const auto& alternative) { write_alternative(alternative, w); }, value);
  }

  // The alternative's name, then its fields as debug_record writes them.
  void debug(const Variant& value, DebugText& out) const {
    std::visit(
        [&](const auto& alternative) {
          using T = std::decay_t<decltype(alternative)>;
          const Alternative<T>& row = std::get<Alternative<T>>(alternatives_);
          debug_record(detail::short_name(row.expecting), alternative, out, row.fields);
        },
        value);
  }

  // The first item of `bytes`, read; what follows it is ignored. The sender
  // may be a stranger, so memory is spent only on what the value keeps.
  Result<Variant> decode(std::span<const std::uint8_t> bytes) const {
    return detail::checked_read(bytes, [&](Cursor& c) { return read(c); });
  }

  // The union at the cursor, in an item that has been checked.
  Result<Variant> read(Cursor& c) const {
    const UnionShape shape{expecting_, tags_, rules_};
    auto tagged = read_tagged(c, shape);
    if (!tagged)
      return tagged.failure();
    return read_variant(tagged->variant, tagged->body, std::index_sequence_for<Ts...>{});
  }

 private:
  template <class T>
  void write_alternative(const T& value, Writer& w) const {
    const Alternative<T>& alternative = std::get<Alternative<T>>(alternatives_);
    w.map(alternative.fields.size() + 1);
    w.text("type");
    w.text(alternative.tag);
    write_fields(value, w, alternative.fields);
  }

  template <std::size_t I>
  static Result<Variant> read_alternative(const TaggedUnion& self, Body& body) {
    using T = std::variant_alternative_t<I, Variant>;
    const Alternative<T>& alternative = std::get<I>(self.alternatives_);
    if (alternative.fields.empty()) {
      if (auto unit = read_unit_body(body); !unit)
        return unit.failure();
      return Variant(std::in_place_index<I>);
    }
    const RecordShape shape{alternative.expecting, self.rules_};
    auto value = read_body<T>(body, shape, alternative.fields);
    if (!value)
      return value.failure();
    return Variant(std::in_place_index<I>, std::move(*value));
  }

  template <std::size_t... I>
  Result<Variant> read_variant(std::size_t index, Body& body, std::index_sequence<I...>) const {
    using Reader = Result<Variant> (*)(const TaggedUnion&, Body&);
    static constexpr Reader readers[] = {&read_alternative<I>...};
    return readers[index](*this, body);
  }

  std::string_view expecting_;
  Rules rules_;
  std::tuple<Alternative<Ts>...> alternatives_;
  std::array<std::string_view, size> tags_;
  std::array<std::string_view, size> names_;
};

}  // namespace uvo::cbor
