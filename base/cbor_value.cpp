/*
 * Builds Value items by kind. Each factory starts from a default Value, which is the null value,
 * and sets the type plus the one member that kind uses: number, data, items or entries. number
 * holds unsigned and negative arguments, booleans as 0 or 1, simple values, and the bit pattern of
 * doubles. Equality compares every part, map entries pair by pair.
 */
#include "base/cbor_value.h"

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
  // The stored n is the CBOR argument; the value it represents is -1 - n.
  v.number = n;
  return v;
}

Value Value::integer(std::int64_t value) {
  if (value >= 0)
    return uint(static_cast<std::uint64_t>(value));
  // Negating value + 1 stays in range even for the lowest int64. For example, -1 stores 0, -5
  // stores 4, and the lowest int64 stores 2^63 - 1.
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
  // The bits are kept as they are, so operator== compares floats bitwise: a NaN equals a NaN with
  // the same bits, and 0.0 differs from -0.0.
  v.number = std::bit_cast<std::uint64_t>(value);
  return v;
}

Value Value::tagged(std::uint64_t tag) && {
  // Each call inserts at the front. For example, Value::uint(1).tagged(2).tagged(3) ends with tags
  // {3, 2}.
  tags.insert(tags.begin(), tag);
  return std::move(*this);
}

double Value::float_value() const {
  return std::bit_cast<double>(number);
}

bool operator==(const Value& a, const Value& b) {
  if (a.type != b.type || a.number != b.number || a.chars() != b.chars() || a.tags != b.tags ||
      a.items != b.items || a.entries.size() != b.entries.size()) {
    return false;
  }
  // Entries are matched by position, so two maps holding the same pairs in a different order
  // compare unequal.
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (!(a.entries[i].key == b.entries[i].key) || !(a.entries[i].value == b.entries[i].value)) {
      return false;
    }
  }
  return true;
}
}  // namespace uvo::cbor
