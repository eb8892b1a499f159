// The debug form of a CBOR record table's records (base/cbor_record.h), as
// texts of our own and error texts quote a message: Envelope { id: [1, 2],
// created_at: 5 }. Pure functions; use them from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/cbor_debug.h"
#include "base/cbor_field.h"

namespace uvo::cbor {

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

}  // namespace uvo::cbor
