// A CBOR item as a plain tree that owns its data (or, from decode_borrowed,
// points into its input), and its plain encoding. The tests build their
// items so and read what the tree decoder gives; the app reads and writes
// its records straight from and to the bytes (base/cbor_record.h). Semantic
// tags are kept as a list on the item they stand in front of, not as nodes.
// Values are plain data; build and compare them on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/cbor_writer.h"

namespace uvo::cbor {

enum class Type : std::uint8_t {
  Unsigned,   // number holds the value
  Negative,   // number holds n for the value -1 - n
  Bytes,      // data
  Text,       // data, valid UTF-8
  Array,      // items
  Map,        // entries, in input order, duplicates kept
  Bool,       // number is 0 or 1
  Null,       // simple value 22
  Undefined,  // simple value 23
  Simple,     // any other simple value, in number
  Float,      // number holds the bits of a double (see float_value)
};

struct MapEntry;

struct Value {
  Type type = Type::Null;
  // Set by the decoder on bytes, texts, arrays and maps of indefinite length.
  bool indefinite = false;
  std::uint64_t number = 0;
  // The bytes of a byte string or text; read them through chars().
  std::string data;
  // Instead of `data`, in a tree of decode_borrowed: the bytes in the input.
  std::string_view borrowed;
  std::vector<Value> items;
  std::vector<MapEntry> entries;
  // Semantic tag numbers in front of the item, outermost first.
  std::vector<std::uint64_t> tags;

  static Value uint(std::uint64_t value);
  // The integer -1 - n; covers what int64 cannot.
  static Value negative(std::uint64_t n);
  static Value integer(std::int64_t value);
  static Value bytes(std::span<const std::uint8_t> bytes);
  static Value bytes_of(std::string_view bytes);
  static Value text(std::string_view text);
  static Value array(std::vector<Value> items);
  static Value map(std::vector<MapEntry> entries);
  static Value boolean(bool value);
  static Value null();
  static Value undefined();
  static Value simple(std::uint8_t value);
  static Value float64(double value);
  // The same item with `tag` in front of its tags.
  Value tagged(std::uint64_t tag) &&;

  bool is(Type t) const { return type == t; }
  double float_value() const;
  std::string_view chars() const { return data.empty() ? borrowed : std::string_view(data); }
  std::span<const std::uint8_t> byte_span() const {
    std::string_view bytes = chars();
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }

  // Compares what the item means: type, contents and tags, not `indefinite`.
  friend bool operator==(const Value& a, const Value& b);
};

struct MapEntry {
  Value key;
  Value value;
};

// Writes `item` with `w`: definite lengths only, every head in its shortest
// form, its tags in front.
void write_value(const Value& item, Writer& w);
// The bytes write_value writes of `item`.
Bytes encode(const Value& item);

}  // namespace uvo::cbor
