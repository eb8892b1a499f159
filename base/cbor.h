// CBOR (RFC 8949): the one codec behind UVO's wire formats (LAN messages, the
// pairing invite, the relay protocol). It knows nothing of those formats.
//
// - `Value` is a decoded item as a plain tree that owns its data. Semantic tags
//   are kept as a list on the item they stand in front of, not as nodes.
// - `Writer` appends items to a byte buffer: definite lengths only, every head in
//   its shortest form, floats as 64-bit. The message encoders use it directly so
//   that large byte strings are copied once.
// - `decode` reads the first complete item of its input and ignores what follows.
//   It accepts definite and indefinite lengths, refuses arrays and maps nested
//   deeper than `kMaxDepth`, checks that texts are UTF-8, and refuses a length
//   that claims more bytes than remain before allocating anything. The decoded
//   tree may take at most 16 bytes of memory per input byte plus 64 KiB; an
//   input that needs more fails. Bad input, and an allocator that refuses, are
//   an error text, never an exception, a crash or an over-read.
//   `decode_borrowed` does the same without copying strings of definite
//   length: they stay in the input, which must then outlive the tree.
//
// Everything here is a pure function of its arguments; use it from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace uvo::cbor {

// Arrays and maps may nest this many levels; one more is refused.
inline constexpr std::size_t kMaxDepth = 256;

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

enum class Major : std::uint8_t {
  Unsigned = 0,
  Negative = 1,
  Bytes = 2,
  Text = 3,
  Array = 4,
  Map = 5,
  Tag = 6,
  Simple = 7,
};

// An encoding that refers to its large byte strings instead of holding them:
// the bytes of each splice belong at offset `at` of `rest`, in order.
struct SplicedEncoding {
  struct Splice {
    std::size_t at;
    std::span<const std::uint8_t> bytes;
  };
  Bytes rest;
  std::vector<Splice> splices;

  std::size_t size() const;
  // Appends views of the `count` bytes that start at `offset`.
  void views(std::size_t offset, std::size_t count,
             std::vector<std::span<const std::uint8_t>>& out) const;
};

// Byte strings from this size on are spliced rather than copied.
inline constexpr std::size_t kSpliceFrom = 4096;

// Appends items to `out`. Array and map heads announce a count; the caller then
// writes that many items (twice as many for a map: key, value, key, value...).
class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}
  // Records large byte strings in `spliced` instead of copying them; the
  // caller keeps them alive and unchanged while the encoding is used.
  explicit Writer(SplicedEncoding& spliced) : out_(spliced.rest), splices_(&spliced.splices) {}

  void head(Major major, std::uint64_t argument);
  void uint(std::uint64_t value) { head(Major::Unsigned, value); }
  void negative(std::uint64_t n) { head(Major::Negative, n); }
  void integer(std::int64_t value);
  void bytes(std::span<const std::uint8_t> bytes);
  void text(std::string_view text);
  void array(std::size_t count) { head(Major::Array, count); }
  void map(std::size_t count) { head(Major::Map, count); }
  void tag(std::uint64_t tag) { head(Major::Tag, tag); }
  void boolean(bool value);
  void null();
  void undefined();
  void simple(std::uint8_t value);
  void float64(double value);
  void value(const Value& item);

 private:
  void make_room(std::size_t count);

  Bytes& out_;
  std::vector<SplicedEncoding::Splice>* splices_ = nullptr;
};

Bytes encode(const Value& item);

// The first complete item of `input`; bytes after it are ignored. Failures read
// like "unexpected end of input at offset 7".
Result<Value> decode(std::span<const std::uint8_t> input);
// The same, with strings of definite length left in `input` (Value::borrowed).
Result<Value> decode_borrowed(std::span<const std::uint8_t> input);

// Decimal text of an Unsigned or Negative item ("5", "-18446744073709551616").
std::string decimal(const Value& integer);

// Shortest text of a float that reads back ("1.5", "100000.0", "5.960464477539063e-08").
std::string float_text(double value);

// RFC 8949 diagnostic notation, for test failures and logs of our own.
std::string diagnostic(const Value& item);

}  // namespace uvo::cbor
