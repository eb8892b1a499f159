// Proleptic Gregorian calendar arithmetic in UTC, independent of the C
// library's time_t range.
#pragma once

#include <cstdint>

namespace uvo {

struct CivilTime {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
  unsigned hour;
  unsigned minute;
  unsigned second;
};

// Days from 1970-01-01 to the given date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilTime civil_from_seconds(std::int64_t seconds);
bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);
// 1 for Monday up to 7 for Sunday.
unsigned iso_weekday(std::int64_t days_since_epoch);

}  // namespace uvo
