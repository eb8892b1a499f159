// The ISO 8601 UTC time texts of stores, invites and backups:
// "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ", always 30 characters.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace uvo {

// An instant as seconds and nanoseconds from the Unix epoch; earlier instants
// have negative seconds and nanos still counting forward (0..999'999'999).
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  static Timestamp now();
  static Timestamp from(std::chrono::system_clock::time_point point);
  Timestamp plus_seconds(std::int64_t delta) const { return {seconds + delta, nanos}; }

  auto operator<=>(const Timestamp&) const = default;
};

// Fails with "iso8601 format: The year component cannot be formatted into the
// requested format." outside the years 0 to 9999.
Result<std::string> format_iso8601(Timestamp at);

// Reads an ISO 8601 date-time with a UTC offset (extended or basic form);
// fails with "iso8601 parse: {}".
Result<Timestamp> parse_iso8601(std::string_view text);

}  // namespace uvo
