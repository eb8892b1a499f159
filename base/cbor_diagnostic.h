// Texts of CBOR items: integers and floats as the error texts write them, and
// RFC 8949 diagnostic notation for test failures and logs of our own. Pure
// functions; use them from any thread.
#pragma once

#include <string>

#include "base/cbor_value.h"

namespace uvo::cbor {

// Decimal text of an Unsigned or Negative item ("5", "-18446744073709551616").
std::string decimal(const Value& integer);

// Shortest text of a float that reads back ("1.5", "100000.0", "5.960464477539063e-08").
std::string float_text(double value);

// RFC 8949 diagnostic notation: [1, "a", h'00', 1("x")].
std::string diagnostic(const Value& item);

}  // namespace uvo::cbor
