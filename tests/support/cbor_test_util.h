// Short builders for the CBOR and LAN message tests, with the hex helpers
// they read their tables with.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/hex.h"
#include "tests/support/cbor_tree.h"
#include "tests/support/test_bytes.h"

namespace uvo::test {

// Short builders for tables of CBOR items.
namespace items {
inline cbor::Value T(std::string_view s) {
  return cbor::Value::text(s);
}
inline cbor::Value B(std::string_view s) {
  return cbor::Value::bytes_of(s);
}
inline cbor::Value U(std::uint64_t n) {
  return cbor::Value::uint(n);
}
inline cbor::Value I(std::int64_t n) {
  return cbor::Value::integer(n);
}
inline cbor::Value A(std::vector<cbor::Value> items) {
  return cbor::Value::array(std::move(items));
}
inline cbor::Value M(std::vector<cbor::MapEntry> entries) {
  return cbor::Value::map(std::move(entries));
}
inline cbor::Value Null() {
  return cbor::Value::null();
}
}  // namespace items

// The bytes of `item` as it was built: as cbor::encode writes them, except
// that strings, arrays and maps marked indefinite are written so, a string
// as one chunk.
inline void encode_as_built(const cbor::Value& item, Bytes& out) {
  cbor::Writer w(out);
  bool string = item.is(cbor::Type::Bytes) || item.is(cbor::Type::Text);
  bool container = item.is(cbor::Type::Array) || item.is(cbor::Type::Map);
  if (!container && !(string && item.indefinite)) {
    write_value(item, w);
    return;
  }
  for (std::uint64_t tag : item.tags)
    w.tag(tag);
  if (string) {
    out.push_back(item.is(cbor::Type::Bytes) ? 0x5F : 0x7F);
    cbor::Value chunk = item;
    chunk.tags.clear();
    write_value(chunk, w);
    out.push_back(0xFF);
    return;
  }
  bool array = item.is(cbor::Type::Array);
  if (item.indefinite) {
    out.push_back(array ? 0x9F : 0xBF);
  } else if (array) {
    w.array(item.items.size());
  } else {
    w.map(item.entries.size());
  }
  for (const cbor::Value& element : item.items)
    encode_as_built(element, out);
  for (const cbor::MapEntry& entry : item.entries) {
    encode_as_built(entry.key, out);
    encode_as_built(entry.value, out);
  }
  if (item.indefinite)
    out.push_back(0xFF);
}

inline Bytes encode_as_built(const cbor::Value& item) {
  Bytes out;
  encode_as_built(item, out);
  return out;
}

// Exactly `size` bytes: what `head` writes, an array (behind a head of five
// bytes) of as many copies of `element` as fit, what `tail` writes, and
// zeros after the item for what is left over.
inline Bytes filled_item(std::size_t size, const std::function<void(cbor::Writer&)>& head,
                         const Bytes& element, const std::function<void(cbor::Writer&)>& tail) {
  Bytes out, end;
  cbor::Writer start_writer(out), end_writer(end);
  head(start_writer);
  tail(end_writer);
  std::size_t count = (size - out.size() - 5 - end.size()) / element.size();
  out.push_back(0x9A);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(count >> shift));
  for (std::size_t i = 0; i < count; ++i)
    out.insert(out.end(), element.begin(), element.end());
  out.insert(out.end(), end.begin(), end.end());
  out.resize(size, 0);
  return out;
}

}  // namespace uvo::test
