// The current time in the two forms that records of the command layer use.
#pragma once

#include <cstdint>
#include <string>

namespace uvo {

// ISO 8601 UTC with nine fractional digits, the form of the stores; the
// epoch's text if the clock cannot be written in it.
std::string now_iso8601();

// Milliseconds since the Unix epoch, 0 for a clock that stands before it.
std::uint64_t unix_millis_now();

}  // namespace uvo
