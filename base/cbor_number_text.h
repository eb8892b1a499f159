// Integers and floats of CBOR items as the error texts write them. Pure
// functions; use them from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace uvo::cbor {

// Decimal text of the negative integer -1 - n, which int64 may not hold
// ("-1", "-18446744073709551616").
std::string negative_decimal(std::uint64_t n);

// Shortest text of a float that reads back ("1.5", "100000.0", "5.960464477539063e-08").
std::string float_text(double value);

}  // namespace uvo::cbor
