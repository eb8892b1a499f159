/*
 * Reads the system clock in the two forms that records use.
 */
#include "app/wall_clock.h"

#include "base/iso8601.h"

namespace uvo {

std::string now_iso8601(std::string_view fallback) {
  auto text = format_iso8601(Timestamp::now());
  if (!text)
    return std::string(fallback);
  return *text;
}

std::uint64_t unix_millis_now() {
  Timestamp now = Timestamp::now();
  if (now.seconds < 0)
    return 0;
  // Whole seconds become milliseconds and the nanoseconds are truncated: 5 s and 999,999,999 ns
  // give 5999.
  return static_cast<std::uint64_t>(now.seconds) * 1000 + now.nanos / 1'000'000;
}

}  // namespace uvo
