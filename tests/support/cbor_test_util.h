// Short builders for the CBOR and LAN message tests, with the hex helpers
// they read their tables with.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/cbor.h"
#include "base/hex.h"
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

}  // namespace uvo::test
