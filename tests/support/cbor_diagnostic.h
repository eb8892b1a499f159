// Texts of tree items for test failures: integers as the error texts write
// them, and RFC 8949 diagnostic notation. Pure functions; use them from any
// thread.
#pragma once

#include <string>

#include "tests/support/cbor_value.h"

namespace uvo::cbor {

// Decimal text of an Unsigned or Negative item ("5", "-18446744073709551616").
std::string decimal(const Value& integer);

// RFC 8949 diagnostic notation: [1, "a", h'00', 1("x")].
std::string diagnostic(const Value& item);

}  // namespace uvo::cbor
