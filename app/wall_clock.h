// The current time in the two forms that records of the command layer use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uvo {

inline constexpr std::string_view kEpochIso8601 = "1970-01-01T00:00:00.000000000Z";

// ISO 8601 UTC with nine fractional digits, the form of the stores; `fallback`
// if the clock cannot be written in it.
std::string now_iso8601(std::string_view fallback = kEpochIso8601);

// Milliseconds since the Unix epoch, 0 for a clock that stands before it.
std::uint64_t unix_millis_now();

}  // namespace uvo
