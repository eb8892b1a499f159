// The fields of a CBOR record table (base/cbor_record.h): how each field's
// value is read, written and shown, and the factories for each kind of
// member. Tables of them are constant once built; use them from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/cbor_cursor.h"
#include "base/cbor_debug.h"
#include "base/cbor_rules.h"
#include "base/cbor_sequence.h"
#include "base/cbor_value_readers.h"
#include "base/cbor_writer.h"
#include "base/field_presence.h"
#include "base/result.h"

namespace uvo::cbor {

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

}  // namespace uvo::cbor
