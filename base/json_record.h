// One description of each JSON record, the counterpart of base/cbor_record.h
// for the stores and the identity backup: a field table that drives both the
// writer and the reader, so the two cannot drift.
//
// Writing is fixed: an object of every field in table order, under its name,
// in the layout and UTF-8 handling the caller chooses (base/json_writer.h).
// An absent optional value is written as null.
//
// Reading takes the members in any order; names that are not fields are
// skipped with their values, whatever those are. A field given twice fails
// before anything is read. Then each field is read in table order, and a
// required one that is absent fails where it would have been read, or, with
// `RecordShape::missing_first`, before any field is read. With an array
// form, the record may also come as an array of every field's value in
// table order. A lenient record (`RecordShape::lenient`) never fails but
// on a value that is no object: a field that is missing, or whose value
// does not read, keeps its default value, and of a name given twice the
// later value counts, as in nlohmann's tree. The failures are the reader's
// texts, with their position:
//   "invalid type: {found}, expected {what}"   "missing field `{name}`"
//   "duplicate field `{name}`"                 "unknown variant `{text}`, expected {names}"
//   "invalid length {n}, expected an array of {N} elements"
// where a quoted name or text is cut when it is long (base/quoted_text.h).
//
// Declaring a record (tables must outlive what is built from them):
//
//   struct Peer { std::string id; std::uint64_t seen = 0; };
//   const json::Field<Peer> kPeerFields[] = {
//       json::text_field(&Peer::id, "id"),
//       json::uint_field(&Peer::seen, "seen", Presence::Optional),
//   };
//   constexpr json::Record<Peer> kPeer{{"a peer object"}, kPeerFields};
//   Result<std::string> text =
//       json::write_record_text(peer, kPeer, json::Layout::Indented, json::Utf8::Strict);
//   Result<Peer> read = json::read_record_text(*text, kPeer);
//
// Everything here is pure; use it from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/field_presence.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "base/text_sink.h"
#include "base/unknown_variant.h"

namespace uvo::json {

template <class T>
struct Field {
  std::string_view name;
  Presence presence;
  // Reads the member's value into the record.
  std::function<Result<void>(const Reader&, Value&, T&)> read;
  // Writes the value alone; the caller has written the name.
  std::function<void(const T&, Writer&)> write;
};

// Whether a record may come as an array of its fields' values, and how one
// of another length fails.
enum class ArrayForm {
  None,
  InvalidLength,  // "invalid length {n}, expected an array of {N} elements"
  InvalidType,    // "invalid type: an array, expected an array of {N} elements"
  // As the command bridge words it: "invalid length {n}, expected
  // {expecting} with {N} elements", "invalid length {n}, expected fewer
  // elements in array".
  Sequence,
};

struct RecordShape {
  // Names the record in type errors: "a peer object".
  std::string_view expecting;
  ArrayForm array_form = ArrayForm::None;
  // Every required field is looked for before any is read.
  bool missing_first = false;
  // For records that arrive from other programs and are taken as far as
  // they read (see the top of this file).
  bool lenient = false;
};

// The reader keeps one slot for each field on the stack.
inline constexpr std::size_t kMaxFields = 16;

template <class T>
struct Record {
  template <std::size_t N>
  constexpr Record(RecordShape shape, const Field<T> (&table)[N]) : shape(shape), fields(table) {
    static_assert(N <= kMaxFields, "a record has at most kMaxFields fields");
  }

  RecordShape shape;
  std::span<const Field<T>> fields;
};

// How each element of a list, or each value of a map, is read and written.
template <class T>
struct Element {
  std::function<Result<T>(const Reader&, Value&)> read;
  std::function<void(const T&, Writer&)> write;
};

// One value of a choice field and the text that stands for it.
template <class E>
struct Choice {
  E value;
  std::string_view name;
};

namespace detail {

std::string wrong_length(const Reader& reader, const Value& array, const RecordShape& shape,
                         std::size_t fields);

template <class T>
Result<T> read_array_form(const Reader& reader, Value& value, Array& items,
                          const Record<T>& record) {
  if (items.size() != record.fields.size())
    return fail(wrong_length(reader, value, record.shape, record.fields.size()));
  T out{};
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto read = record.fields[i].read(reader, items[i], out); !read)
      return read.failure();
  }
  return out;
}

}  // namespace detail

template <class T>
Result<T> read_record(const Reader& reader, Value& value, const Record<T>& record) {
  const std::span<const Field<T>> fields = record.fields;
  if (auto* items = std::get_if<Array>(&value.data);
      items != nullptr && record.shape.array_form != ArrayForm::None)
    return detail::read_array_form(reader, value, *items, record);
  auto members = reader.object(value, record.shape.expecting);
  if (!members)
    return members.failure();
  std::array<Value*, kMaxFields> slots{};
  for (Member& member : **members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (member.key != fields[i].name)
        continue;
      if (slots[i] != nullptr && !record.shape.lenient)
        return fail(reader.duplicate_field(member));
      slots[i] = &member.value;
      break;
    }
  }
  auto missing = [&](std::size_t i) {
    return slots[i] == nullptr && fields[i].presence == Presence::Required && !record.shape.lenient;
  };
  for (std::size_t i = 0; record.shape.missing_first && i < fields.size(); ++i) {
    if (missing(i))
      return fail(reader.missing_field(fields[i].name, value));
  }
  T out{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (missing(i))
      return fail(reader.missing_field(fields[i].name, value));
    if (slots[i] == nullptr)
      continue;
    if (auto read = fields[i].read(reader, *slots[i], out); !read && !record.shape.lenient)
      return read.failure();
  }
  return out;
}

template <class T>
void write_record(const T& value, Writer& w, const Record<T>& record) {
  auto name_of = [](const void* table, std::size_t i) {
    return static_cast<const Field<T>*>(table)[i].name;
  };
  w.open_record(record.fields.data(), record.fields.size(), name_of);
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    w.field(i);
    record.fields[i].write(value, w);
  }
  w.close_object();
}

// A whole document that holds one record; fails with the parser's or the
// reader's text.
template <class T>
Result<T> read_record_text(std::string_view text, const Record<T>& record) {
  return read_document(text, [&record](const Reader& reader, Value& root) {
    return read_record(reader, root, record);
  });
}

// Writes the record into the sink as it goes, spilling between the elements
// of its lists; fails with the writer's text (only with Utf8::Strict), or
// "write failed" once the sink could not pass a piece on.
template <class T>
Result<void> write_record_to(TextSink& sink, const T& value, const Record<T>& record, Layout layout,
                             Utf8 utf8) {
  Writer w(sink.buffer(), layout, utf8, [&sink] { return sink.spill(); });
  write_record(value, w, record);
  return w.result();
}

// The record's text; fails with the writer's text (only with Utf8::Strict).
template <class T>
Result<std::string> write_record_text(const T& value, const Record<T>& record, Layout layout,
                                      Utf8 utf8) {
  StringSink sink;
  if (auto written = write_record_to(sink, value, record, layout, utf8); !written)
    return written.failure();
  return sink.take();
}

// ---- Elements ----

Element<std::string> text_element();

template <class T>
Element<T> record_element(const Record<T>& record) {
  return {[record](const Reader& reader, Value& v) { return read_record(reader, v, record); },
          [record](const T& value, Writer& w) { write_record(value, w, record); }};
}

// A list; a long one is spilled between its elements.
template <class T>
Element<std::vector<T>> list_element(std::string_view expecting, Element<T> element) {
  return {[expecting, read = element.read](const Reader& reader, Value& v) {
            return reader.array_of<T>(v, expecting, read);
          },
          [write = element.write](const std::vector<T>& values, Writer& w) {
            w.open_array();
            for (const T& value : values) {
              w.item();
              write(value, w);
              w.spill();
            }
            w.close_array();
          }};
}

Element<std::uint64_t> uint_element();

// A text that names one of `choices`, which must outlive the element.
template <class E, std::size_t N>
Element<E> choice_element(const Choice<E> (&table)[N]) {
  const std::span<const Choice<E>> choices(table);
  auto read = [choices](const Reader& reader, Value& v) -> Result<E> {
    auto text = reader.string(v);
    if (!text)
      return text.failure();
    for (const Choice<E>& c : choices) {
      if (c.name == *text)
        return c.value;
    }
    std::vector<std::string_view> names;
    for (const Choice<E>& c : choices)
      names.push_back(c.name);
    return fail(reader.error_at(unknown_variant(*text, names), v));
  };
  auto write = [choices](E value, Writer& w) {
    for (const Choice<E>& c : choices) {
      if (c.value == value)
        return w.text(c.name);
    }
  };
  return {read, write};
}

// Null reads as none; none is written as null.
template <class U>
Element<std::optional<U>> nullable_element(Element<U> element) {
  return {
      [read = std::move(element.read)](const Reader& reader, Value& v) -> Result<std::optional<U>> {
        if (v.is_null())
          return std::optional<U>();
        auto value = read(reader, v);
        if (!value)
          return value.failure();
        return std::optional<U>(std::move(*value));
      },
      [write = std::move(element.write)](const std::optional<U>& value, Writer& w) {
        if (value)
          write(*value, w);
        else
          w.null();
      }};
}

// ---- Fields ----

// A field whose value `read(reader, value)` reads and `write(value,
// writer)` writes. Text and number fields pass their own lambdas, which
// inline here: a large chat store holds hundreds of thousands of them.
template <class T, class M, class Read, class Write>
Field<T> member_field(M T::*member, std::string_view name, Presence presence, Read read,
                      Write write) {
  return {name, presence,
          [member, read](const Reader& reader, Value& v, T& out) -> Result<void> {
            auto value = read(reader, v);
            if (!value)
              return value.failure();
            out.*member = std::move(*value);
            return {};
          },
          [member, write](const T& in, Writer& w) { write(in.*member, w); }};
}

template <class T, class M>
Field<T> element_field(M T::*member, std::string_view name, Element<M> element,
                       Presence presence = Presence::Required) {
  return member_field(member, name, presence, std::move(element.read), std::move(element.write));
}

// Null or absent read as none; none is written as null.
template <class T, class U>
Field<T> nullable_field(std::optional<U> T::*member, std::string_view name, Element<U> element) {
  return element_field(member, name, nullable_element(std::move(element)), Presence::Optional);
}

template <class T>
Field<T> text_field(std::string T::*member, std::string_view name,
                    Presence presence = Presence::Required) {
  return member_field(
      member, name, presence, [](const Reader& reader, Value& v) { return reader.string(v); },
      [](const std::string& text, Writer& w) { w.text(text); });
}

template <class T>
Field<T> uint_field(std::uint64_t T::*member, std::string_view name,
                    Presence presence = Presence::Required) {
  return member_field(
      member, name, presence, [](const Reader& reader, Value& v) { return reader.unsigned64(v); },
      [](std::uint64_t n, Writer& w) { w.number(n); });
}

template <class T>
Field<T> nullable_text_field(std::optional<std::string> T::*member, std::string_view name) {
  return nullable_field(member, name, text_element());
}

// A text that names one of `choices`; `choices` must outlive the field.
template <class T, class E, std::size_t N>
Field<T> choice_field(E T::*member, std::string_view name, const Choice<E> (&table)[N],
                      Presence presence = Presence::Required) {
  return element_field(member, name, choice_element(table), presence);
}

template <class T, class U>
Field<T> record_field(U T::*member, std::string_view name, const Record<U>& record) {
  return element_field(member, name, record_element(record));
}

template <class T, class U>
Field<T> nullable_record_field(std::optional<U> T::*member, std::string_view name,
                               const Record<U>& record) {
  return nullable_field(member, name, record_element(record));
}

template <class T, class U>
Field<T> list_field(std::vector<U> T::*member, std::string_view name, std::string_view expecting,
                    Element<U> element) {
  return element_field(member, name, list_element(expecting, std::move(element)));
}

// An object whose every member is one entry of a map keyed by text; of a
// key given twice, the later value stays.
template <class T, class Map>
Field<T> map_field(Map T::*member, std::string_view name, std::string_view expecting,
                   Element<typename Map::mapped_type> element) {
  Element<Map> map{[expecting, read = element.read](const Reader& reader, Value& v) -> Result<Map> {
                     auto members = reader.object(v, expecting);
                     if (!members)
                       return members.failure();
                     Map out;
                     for (Member& entry : **members) {
                       auto value = read(reader, entry.value);
                       if (!value)
                         return value.failure();
                       out.insert_or_assign(std::move(entry.key), std::move(*value));
                     }
                     return out;
                   },
                   [write = element.write](const Map& entries, Writer& w) {
                     w.open_object();
                     for (const auto& [key, value] : entries) {
                       w.quoted_member(key);
                       write(value, w);
                     }
                     w.close_object();
                   }};
  return element_field(member, name, map);
}

}  // namespace uvo::json
