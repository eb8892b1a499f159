/*
 * Converts system_clock time points into second-and-nanosecond timestamps, and formats them as ISO
 * 8601 UTC text using civil_from_seconds.
 */
#include "base/iso8601.h"

#include <cstdio>

#include "base/civil_time.h"

namespace uvo {

Timestamp Timestamp::from(std::chrono::system_clock::time_point point) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch());
  std::int64_t count = nanos.count();
  std::int64_t seconds = count / 1'000'000'000;
  std::int64_t rest = count % 1'000'000'000;
  // Floors toward earlier time, so nanos stays non-negative. For example, -1 ns becomes seconds -1
  // and nanos 999999999.
  if (rest < 0) {
    rest += 1'000'000'000;
    seconds -= 1;
  }
  return {seconds, static_cast<std::uint32_t>(rest)};
}

Timestamp Timestamp::now() {
  return from(std::chrono::system_clock::now());
}

Result<std::string> format_iso8601(Timestamp at) {
  CivilTime civil = civil_from_seconds(at.seconds);
  // The format has a four-digit year field, so only years 0 to 9999 are written.
  if (civil.year < 0 || civil.year > 9999) {
    return fail(std::string(
        "iso8601 format: The year component cannot be formatted into the requested format."));
  }
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%09uZ",
                static_cast<int>(civil.year), civil.month, civil.day, civil.hour, civil.minute,
                civil.second, at.nanos);
  return std::string(text);
}

}  // namespace uvo
