// How the CBOR record reader reads outside bytes (base/cbor_record.h): the
// whole item is checked before any field is decoded, and running out of
// memory is a failure like any other. A pure function.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/cbor_cursor.h"
#include "base/out_of_memory.h"

namespace uvo::cbor::detail {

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

}  // namespace uvo::cbor::detail
