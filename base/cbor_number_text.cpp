/*
 * Turns CBOR integers and floats into the decimal text that failure messages quote.
 */
#include "base/cbor_number_text.h"

#include <charconv>
#include <cmath>

namespace uvo::cbor {

std::string float_text(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  char buf[400];
  double magnitude = std::fabs(value);
  // Zero and magnitudes in [1e-5, 1e16) take fixed notation; other values take to_chars' shortest
  // form, which may carry an exponent.
  bool plain = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
  auto [end, ec] = plain ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, end);
  // Whole values such as 100000 get ".0" so they read as floats.
  if (text.find_first_of(".e") == std::string::npos)
    text += ".0";
  return text;
}

std::string negative_decimal(std::uint64_t n) {
  // n + 1 may not fit 64 bits.
  if (n == UINT64_MAX)
    return "-18446744073709551616";
  return "-" + std::to_string(n + 1);
}

}  // namespace uvo::cbor
