// One description of each record and tagged union, shared by the LAN
// messages, the pairing invite and the relay protocol: a field table that
// drives the encoder, the lenient decoder and the debug form (cbor_debug.h),
// so the three cannot drift.
//
// Writing is fixed: a definite-length map of every field in table order, under
// its name (a union's "type" entry first), every head in its shortest form.
//
// Reading is lenient. Peers built on other CBOR libraries write these records in
// several shapes; the reader takes them all and fails with the texts those
// peers' users know:
//   "invalid type: {found}, expected {what}"   "invalid value: {found}, expected {what}"
//   "invalid length {n}, expected {what}"      "missing field `{name}`"
//   "duplicate field `{name}`"                 "unknown variant `{tag}`, expected {tags}"
// What such a text quotes of the input (a string value, a tag) stays whole up
// to 256 characters; a longer one is cut at a character and ends with "…".
//
// A record is read from
//   - a map, entries in any order; a key is the field's name (text or byte
//     string) or, with `Rules::position_keys`, its position as an unsigned
//     integer. Keys that name no field are skipped with their values; a key of
//     another kind fails. A field given twice fails.
//   - with `Rules::array_form`, an array of all field values in declaration
//     order (optional fields included); a short or long array fails with the
//     invalid-length text.
// A tagged union carries its variant's tag under the key "type" anywhere in the
// map, or as the first element of the array form; the rest of the item is the
// variant's `Body`.
//
// Records are read straight from the bytes: the whole item is first checked
// (cbor::check_item), so that a malformed item fails with the same text and
// offset whatever its fields; then each field is decoded into its target as
// it is met, and an entry to skip is passed over without being built. Memory thus follows what
// the record keeps: an array of integers becomes bytes at one byte each.
//
// Declaring a record and a union (results own their data):
//
//   struct Envelope { Bytes id; std::uint64_t created_at = 0; };
//   const cbor::Field<Envelope> kEnvelopeFields[] = {
//       cbor::bytes_field(&Envelope::id, "id"),
//       cbor::uint_field(&Envelope::created_at, "created_at", UINT64_MAX, "u64"),
//   };
//   const cbor::RecordShape kEnvelope{"struct WireEnvelope", cbor::kMessageRules};
//   cbor::write_record(envelope, writer, kEnvelopeFields);
//   Result<Envelope> e = cbor::decode_record<Envelope>(bytes, kEnvelope, kEnvelopeFields);
//
//   using Thing = std::variant<Envelope, Ping>;
//   constexpr cbor::TaggedUnion<Thing> kThing{
//       "internally tagged enum Thing", cbor::kMessageRules,
//       {"envelope-v1", "struct variant Thing::Envelope", kEnvelopeFields},
//       {"ping-v1", "unit variant Thing::Ping"}};
//   kThing.write(thing, writer);
//   Result<Thing> t = kThing.decode(bytes);
//   kThing.debug(thing, text);  // Envelope { id: [1, 2], created_at: 5 }
//
// Errors are the bare texts above (std::string); callers add their own context.
// Everything here is pure; use it from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/cbor_cursor.h"
#include "base/cbor_debug.h"
#include "base/cbor_writer.h"
#include "base/field_presence.h"
#include "base/out_of_memory.h"
#include "base/unknown_variant.h"

namespace uvo::cbor {

// Which leniencies a format grants. The defaults are those of the messages.
struct Rules {
  // Semantic tags in front of the item, its keys and its values are skipped;
  // otherwise such a tag fails as a value of the wrong type.
  bool skip_tags = false;
  // A record may come as an array of its field values.
  bool array_form = true;
  // A field key may be the field's position (0 for the first field).
  bool position_keys = true;
  // Keys must be definite-length texts or byte strings of at most 4,096 bytes
  // (what fits the decoder's scratch buffer); otherwise any text or byte string.
  bool short_keys = false;
  // A text field also takes a byte string holding UTF-8.
  bool text_from_bytes = true;
  // A bytes field also takes a text (its UTF-8 bytes).
  bool bytes_from_text = true;
};
inline constexpr Rules kMessageRules{};

// Longest tag value or short key, in bytes.
inline constexpr std::size_t kScratchSize = 4096;

// ---- Failure texts ----

// What the first item of `item` is, for the invalid-type texts: "integer
// `5`", "integer `-2`", "string \"abc\"", "byte array", "sequence", "map",
// "boolean `true`", "null", "undefined", "floating point `1.5`", "simple value
// 16", or "tag" for a tagged item.
std::string describe(std::span<const std::uint8_t> item);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// unknown_variant (base/unknown_variant.h) names a tag outside a union's tags.

// ---- Values ----

// Each reads one whole item at the cursor, tags in front included, and on
// success leaves the cursor after it.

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

// The elements or entries of an array or map, one after the other.
class Sequence {
 public:
  Sequence() = default;
  // After the head of an array or map.
  explicit Sequence(const Head& head)
      : indefinite_(head.indefinite()), left_(head.indefinite() ? 0 : head.argument) {}

  // Whether another element follows at `c`; at the end of an indefinite one
  // the cursor passes its break.
  bool next(Cursor& c) {
    if (!indefinite_)
      return left_ > 0 ? (--left_, true) : false;
    if (!c.at_break())
      return true;
    c.skip_break();
    return false;
  }
  // How many are left, when the head says so.
  std::optional<std::uint64_t> known_left() const {
    return indefinite_ ? std::nullopt : std::optional<std::uint64_t>(left_);
  }

 private:
  bool indefinite_ = false;
  std::uint64_t left_ = 0;
};

// An array, to be read element by element ("a sequence"); tags in front
// refused or skipped per rules.
Result<Sequence> read_sequence(Cursor& c, const Rules& rules);

template <class T>
using ElementReader = std::function<Result<T>(Cursor&, const Rules&)>;
template <class T>
using ElementWriter = std::function<void(const T&, Writer&)>;
template <class T>
using ElementDebug = std::function<void(const T&, DebugText&)>;

// How each element of a list field is read, written and shown.
template <class T>
struct Element {
  ElementReader<T> read;
  ElementWriter<T> write;
  ElementDebug<T> debug;
};

template <class T>
Result<std::vector<T>> read_list(Cursor& c, const Rules& rules,
                                 const ElementReader<T>& read_element) {
  auto elements = read_sequence(c, rules);
  if (!elements)
    return elements.failure();
  std::vector<T> out;
  // Each element takes a byte at least, so this much is there to be read.
  if (auto count = elements->known_left())
    out.reserve(std::min<std::uint64_t>(*count, c.left()));
  while (elements->next(c)) {
    auto item = read_element(c, rules);
    if (!item)
      return item.failure();
    out.push_back(std::move(*item));
  }
  return out;
}

template <class T>
void write_list(const std::vector<T>& values, Writer& w, const ElementWriter<T>& write_element) {
  w.array(values.size());
  for (const T& value : values)
    write_element(value, w);
}

template <class T>
void debug_list(const std::vector<T>& values, DebugText& out, const ElementDebug<T>& debug) {
  out.append("[");
  for (std::size_t i = 0; i < values.size() && !out.full(); ++i) {
    if (i)
      out.append(", ");
    debug(values[i], out);
  }
  out.append("]");
}

// Elements that are texts.
Element<std::string> text_element();

// ---- Records ----

template <class T>
struct Field {
  std::string_view name;
  // Reads the value alone, at the cursor; the caller has read the key.
  std::function<Result<void>(Cursor&, T&, const Rules&)> read;
  // Writes the value alone; the caller has written the name.
  std::function<void(const T&, Writer&)> write;
  // The value's debug form alone.
  std::function<void(const T&, DebugText&)> debug;
  // Optional: a map may leave it out (the array form still carries it).
  // Written always.
  Presence presence = Presence::Required;
};

template <class T, class M, class Read, class Write, class Debug>
Field<T> member_field(M T::*member, std::string_view name, Read read, Write write, Debug debug,
                      Presence presence = Presence::Required) {
  return {name,
          [member, read](Cursor& c, T& out, const Rules& rules) -> Result<void> {
            auto value = read(c, rules);
            if (!value)
              return value.failure();
            out.*member = std::move(*value);
            return {};
          },
          [member, write](const T& in, Writer& w) { write(in.*member, w); },
          [member, debug](const T& in, DebugText& out) { debug(in.*member, out); }, presence};
}

template <class T>
Field<T> text_field(std::string T::*member, std::string_view name) {
  return member_field(
      member, name, read_text, [](const std::string& text, Writer& w) { w.text(text); },
      [](const std::string& text, DebugText& out) { out.quoted(text); });
}
template <class T>
Field<T> bytes_field(Bytes T::*member, std::string_view name) {
  return member_field(
      member, name, read_bytes, [](const Bytes& bytes, Writer& w) { w.bytes(bytes); },
      [](const Bytes& bytes, DebugText& out) { out.bytes(bytes); });
}
template <class T, class U>
Field<T> uint_field(U T::*member, std::string_view name, std::uint64_t max,
                    std::string_view expected) {
  auto read = [max, expected](Cursor& c, const Rules& rules) {
    auto n = read_uint(c, max, expected, rules);
    if (!n)
      return Result<U>(n.failure());
    return Result<U>(static_cast<U>(*n));
  };
  return member_field(
      member, name, read, [](U n, Writer& w) { w.uint(n); },
      [](U n, DebugText& out) { out.decimal(n); });
}
template <class T>
Field<T> bool_field(bool T::*member, std::string_view name) {
  return member_field(
      member, name, read_bool, [](bool value, Writer& w) { w.boolean(value); },
      [](bool value, DebugText& out) { out.append(value ? "true" : "false"); });
}
// Null, undefined or absent read as none; none is written as null.
template <class T>
Field<T> nullable_text_field(std::optional<std::string> T::*member, std::string_view name) {
  auto write = [](const std::optional<std::string>& text, Writer& w) {
    if (text) {
      w.text(*text);
    } else {
      w.null();
    }
  };
  auto debug = [](const std::optional<std::string>& text, DebugText& out) {
    out.nullable_text(text ? &*text : nullptr);
  };
  return member_field(member, name, read_nullable_text, write, debug, Presence::Optional);
}
template <class T, class U>
Field<T> list_field(std::vector<U> T::*member, std::string_view name, Element<U> element) {
  auto read = [read = element.read](Cursor& c, const Rules& rules) {
    return read_list<U>(c, rules, read);
  };
  auto write = [write = element.write](const std::vector<U>& values, Writer& w) {
    write_list<U>(values, w, write);
  };
  auto debug = [debug = element.debug](const std::vector<U>& values, DebugText& out) {
    debug_list<U>(values, out, debug);
  };
  return member_field(member, name, read, write, debug);
}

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
// A key, read whole: its item and, of a string, its bytes as far as one
// beyond kScratchSize (all that a key is compared with or quoted by).
struct Key {
  Item item;
  std::string_view definite;
  std::string joined;
  std::string_view text() const { return item.head.indefinite() ? joined : definite; }
};
Result<Key> read_key(Cursor& c);
bool is_type_key(const Key& key, const Rules& rules);
// The field a key names, nullopt for a key to skip, or the failure.
Result<std::optional<std::size_t>> field_for_key(const Key& key,
                                                 std::span<const std::string_view> names,
                                                 const Rules& rules);
Result<Body> record_body(Cursor& c, const RecordShape& shape);
std::string too_short(const RecordShape& shape, std::size_t found, std::size_t fields);
std::string too_long(std::size_t found, std::size_t fields);

// The checks of check_item first, so that a malformed item fails alike
// whatever its fields; then `read` on a cursor at its start. An
// allocator that refuses is a failure like any other.
template <class Read>
auto checked_read(std::span<const std::uint8_t> bytes, Read&& read)
    -> decltype(read(std::declval<Cursor&>())) {
  if (auto checked = check_item(bytes); !checked)
    return checked.failure();
  return failing_out_of_memory(
      [&] {
        Cursor c(bytes);
        return read(c);
      },
      [] { return std::string("out of memory"); });
}
}  // namespace detail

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

// A record from a map or (per rules) an array, at the cursor; anything else
// fails with "invalid type: {}, expected {shape.expecting}".
template <class T>
Result<T> read_record(Cursor& c, const RecordShape& shape, std::span<const Field<T>> fields) {
  auto body = detail::record_body(c, shape);
  if (!body)
    return body.failure();
  auto record = read_body<T>(*body, shape, fields);
  if (record)
    c = body->at;
  return record;
}

// The record that the first item of `bytes` holds; what follows is ignored.
template <class T>
Result<T> decode_record(std::span<const std::uint8_t> bytes, const RecordShape& shape,
                        std::span<const Field<T>> fields) {
  return detail::checked_read(bytes, [&](Cursor& c) { return read_record<T>(c, shape, fields); });
}

// The fields' names and values, in table order, without the map head.
template <class T>
void write_fields(const T& record, Writer& w, std::span<const Field<T>> fields) {
  for (const Field<T>& field : fields) {
    w.text(field.name);
    field.write(record, w);
  }
}

// A definite-length map of every field, in table order.
template <class T>
void write_record(const T& record, Writer& w, std::span<const Field<T>> fields) {
  w.map(fields.size());
  write_fields(record, w, fields);
}

// "{name} { field: value, ... }", or the name alone for a record without fields.
template <class T>
void debug_record(std::string_view name, const T& record, DebugText& out,
                  std::span<const Field<T>> fields) {
  out.append(name);
  if (fields.empty())
    return;
  out.append(" { ");
  for (std::size_t i = 0; i < fields.size() && !out.full(); ++i) {
    if (i)
      out.append(", ");
    out.append(fields[i].name);
    out.append(": ");
    fields[i].debug(record, out);
  }
  out.append(" }");
}

namespace detail {
// What follows the last "::" or blank of a record's name in failures:
// "struct variant Thing::Envelope" and "struct Envelope" give "Envelope".
constexpr std::string_view short_name(std::string_view expecting) {
  std::size_t colons = expecting.rfind("::");
  if (colons != std::string_view::npos)
    return expecting.substr(colons + 2);
  std::size_t blank = expecting.rfind(' ');
  return blank == std::string_view::npos ? expecting : expecting.substr(blank + 1);
}
}  // namespace detail

// Elements that are records of this table.
template <class T>
Element<T> record_element(const RecordShape& shape, std::span<const Field<T>> fields) {
  return {[shape, fields](Cursor& c, const Rules&) { return read_record<T>(c, shape, fields); },
          [fields](const T& record, Writer& w) { write_record(record, w, fields); },
          [name = detail::short_name(shape.expecting), fields](const T& record, DebugText& out) {
            debug_record(name, record, out, fields);
          }};
}

// ---- Tagged unions ----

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
