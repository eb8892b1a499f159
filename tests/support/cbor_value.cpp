/*
 * Builds Value items, compares them and writes them through a Writer. Each factory starts from a
 * default Value, which is Null with empty fields, and sets only its type and the field that type
 * reads, so equality can compare every field without looking at the type.
 */
#include "tests/support/cbor_value.h"

#include <bit>

namespace uvo::cbor {

Value Value::uint(std::uint64_t value) {
  Value v;
  v.type = Type::Unsigned;
  v.number = value;
  return v;
}

Value Value::negative(std::uint64_t n) {
  Value v;
  v.type = Type::Negative;
  v.number = n;
  return v;
}

// Negatives are stored as n for -1 - n: -5 gives n = -(-5 + 1) = 4. Adding 1 before negating keeps
// INT64_MIN in range, giving n = INT64_MAX.
Value Value::integer(std::int64_t value) {
  if (value >= 0)
    return uint(static_cast<std::uint64_t>(value));
  return negative(static_cast<std::uint64_t>(-(value + 1)));
}

Value Value::bytes(std::span<const std::uint8_t> bytes) {
  Value v;
  v.type = Type::Bytes;
  v.data.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return v;
}

Value Value::bytes_of(std::string_view bytes) {
  Value v;
  v.type = Type::Bytes;
  v.data = bytes;
  return v;
}

Value Value::text(std::string_view text) {
  Value v;
  v.type = Type::Text;
  v.data = text;
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.type = Type::Array;
  v.items = std::move(items);
  return v;
}

Value Value::map(std::vector<MapEntry> entries) {
  Value v;
  v.type = Type::Map;
  v.entries = std::move(entries);
  return v;
}

Value Value::boolean(bool value) {
  Value v;
  v.type = Type::Bool;
  v.number = value ? 1 : 0;
  return v;
}

Value Value::null() {
  return Value{};
}

Value Value::undefined() {
  Value v;
  v.type = Type::Undefined;
  return v;
}

Value Value::simple(std::uint8_t value) {
  Value v;
  v.type = Type::Simple;
  v.number = value;
  return v;
}

Value Value::float64(double value) {
  Value v;
  v.type = Type::Float;
  // Keeping the bits makes equality bitwise: 0.0 and -0.0 differ, and a NaN equals a NaN with the
  // same bits.
  v.number = std::bit_cast<std::uint64_t>(value);
  return v;
}

Value Value::tagged(std::uint64_t tag) && {
  // Inserting at the front keeps tags outermost first: text("x").tagged(2).tagged(1) holds {1, 2}.
  tags.insert(tags.begin(), tag);
  return std::move(*this);
}

double Value::float_value() const {
  return std::bit_cast<double>(number);
}

bool operator==(const Value& a, const Value& b) {
  // chars() lets an owned and a borrowed string with the same bytes compare equal; items compare
  // through this operator element by element, while entries are walked by hand below, as MapEntry
  // declares no == of its own.
  if (a.type != b.type || a.number != b.number || a.chars() != b.chars() || a.tags != b.tags ||
      a.items != b.items || a.entries.size() != b.entries.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (!(a.entries[i].key == b.entries[i].key) || !(a.entries[i].value == b.entries[i].value)) {
      return false;
    }
  }
  return true;
}

void write_value(const Value& item, Writer& w) {
  // Tags go before the item's head in list order, so the first tag is the outermost.
  for (std::uint64_t t : item.tags)
    w.tag(t);
  switch (item.type) {
    case Type::Unsigned:
      return w.uint(item.number);
    case Type::Negative:
      return w.negative(item.number);
    case Type::Bytes:
      return w.bytes(item.byte_span());
    case Type::Text:
      return w.text(item.chars());
    case Type::Array:
      w.array(item.items.size());
      for (const Value& element : item.items)
        write_value(element, w);
      return;
    case Type::Map:
      w.map(item.entries.size());
      for (const MapEntry& entry : item.entries) {
        write_value(entry.key, w);
        write_value(entry.value, w);
      }
      return;
    case Type::Bool:
      return w.boolean(item.number != 0);
    case Type::Null:
      return w.null();
    case Type::Undefined:
      return w.undefined();
    case Type::Simple:
      return w.simple(static_cast<std::uint8_t>(item.number));
    case Type::Float:
      return w.float64(item.float_value());
  }
}

Bytes encode(const Value& item) {
  Bytes out;
  Writer w(out);
  write_value(item, w);
  return out;
}

}  // namespace uvo::cbor
