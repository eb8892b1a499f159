/*
 * Converts between dates and day counts from 1970-01-01 in 64-bit arithmetic. It shifts the year
 * to start on March 1, so the leap day falls last, and splits time into 400-year eras of 146097
 * days. civil_from_seconds floors seconds to whole days before converting.
 */
#include "base/civil_time.h"

namespace uvo {

// After Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as the last months of the previous year.
  year -= month <= 2;
  // Floors toward earlier eras for negative years, since division truncates toward zero.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilTime civil_from_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Floors negative seconds. For example, -1 becomes day -1 with 86399 seconds left, which is
  // 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  return {year,
          month,
          day,
          static_cast<unsigned>(rest / 3600),
          static_cast<unsigned>(rest % 3600 / 60),
          static_cast<unsigned>(rest % 60)};
}

bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year))
    return 29;
  // month must be 1 to 12, because it indexes the table directly.
  return kDays[month - 1];
}

unsigned iso_weekday(std::int64_t days_since_epoch) {
  // 1970-01-01 was a Thursday.
  std::int64_t weekday = (days_since_epoch + 3) % 7;
  // For example, day -1 gives 2, so Wednesday (3); day -4 gives -1, corrected to 6, so Sunday (7).
  if (weekday < 0)
    weekday += 7;
  return static_cast<unsigned>(weekday) + 1;
}

}  // namespace uvo
