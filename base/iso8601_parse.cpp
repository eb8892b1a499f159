/*
 * Parses one ISO 8601 date-time with a required offset into a Timestamp of seconds and
 * nanoseconds. Parser walks the text once through year, date, time and offset, each step advancing
 * pos_ and filling days_, local_ns_ and offset_seconds_. instant then combines them, subtracting
 * the offset to reach UTC. The separator after the year fixes extended_, which governs every later
 * separator. A failing step stores its message in error_, and parse_iso8601 prefixes it for the
 * caller.
 */
#include <optional>

#include "base/civil_time.h"
#include "base/iso8601.h"

namespace uvo {
namespace {

constexpr const char* kNotEnough =
    "the `Parsed` struct did not include enough information to construct the type";
constexpr const char* kBadLiteral = "a character literal was not valid";
constexpr const char* kTrailing = "unexpected trailing characters; the end of input was expected";

std::string unparsable(const char* component) {
  return std::string("the '") + component + "' component could not be parsed";
}
std::string out_of_range(const char* component) {
  return std::string(component) + " was not in range";
}

// A year has 53 ISO weeks when 1 January is a Thursday (iso_weekday 4), or a Wednesday in a leap
// year; 2020 began on a Wednesday and is leap, so it has 53.
unsigned weeks_in_year(std::int64_t year) {
  unsigned jan1 = iso_weekday(days_from_civil(year, 1, 1));
  return jan1 == 4 || (jan1 == 3 && is_leap_year(year)) ? 53 : 52;
}

// Reads one date-time left to right; the first fault is kept as `error_`.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<Timestamp> parse() {
    // Each step starts where the one before stopped, and || stops at the first failure so error_
    // holds that step's message.
    if (!year() || !date() || !time() || !offset())
      return std::nullopt;
    if (pos_ != text_.size())
      return failed(kTrailing);
    return instant();
  }
  const std::string& error() const { return error_; }

 private:
  // Only the first message is kept; returning nullopt lets parse return the call directly as its
  // optional.
  std::nullopt_t failed(std::string text) {
    if (error_.empty())
      error_ = std::move(text);
    return std::nullopt;
  }
  bool fail_with(std::string text) {
    failed(std::move(text));
    return false;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool peek_digit() const { return peek() >= '0' && peek() <= '9'; }
  bool accept(char c) {
    if (peek() != c)
      return false;
    ++pos_;
    return true;
  }
  std::size_t digit_run() const {
    std::size_t n = 0;
    while (pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9')
      ++n;
    return n;
  }

  // Exactly `count` digits, or the component's parse error.
  bool digits(std::size_t count, const char* component, std::int64_t& out) {
    // The run is checked before reading, so pos_ does not move on failure; digits beyond `count`
    // stay for the next step, as "2024" then "0115" in basic form.
    if (digit_run() < count)
      return fail_with(unparsable(component));
    out = 0;
    for (std::size_t i = 0; i < count; ++i)
      out = out * 10 + (text_[pos_++] - '0');
    return true;
  }
  bool ranged(std::size_t count, const char* component, std::int64_t low, std::int64_t high,
              std::int64_t& out) {
    if (!digits(count, component, out))
      return false;
    return out >= low && out <= high ? true : fail_with(out_of_range(component));
  }
  bool expect(char c) {
    if (at_end())
      return fail_with(kNotEnough);
    return accept(c) ? true : fail_with(kBadLiteral);
  }

  bool year() {
    int sign = 1;
    // A signed year has six digits, so "+002024" is read while "+012345" then fails the range
    // check.
    std::size_t count = 4;
    if (peek() == '+' || peek() == '-') {
      sign = peek() == '-' ? -1 : 1;
      ++pos_;
      count = 6;
    }
    if (!digits(count, "year", year_))
      return false;
    year_ *= sign;
    if (year_ < -9999 || year_ > 9999)
      return fail_with(out_of_range("year"));
    // A '-' right after the year selects the extended form; a digit means basic form, with no
    // separators anywhere after.
    extended_ = peek() == '-';
    return true;
  }

  bool date() {
    if (at_end())
      return fail_with(kNotEnough);
    if (extended_ && !expect('-'))
      return false;
    if (accept('W'))
      return week_date();
    // Three digits before the time make an ordinal date; a month has two.
    return digit_run() == 3 ? ordinal_date() : calendar_date();
  }

  bool calendar_date() {
    std::int64_t month, day;
    if (!ranged(2, "month", 1, 12, month))
      return false;
    if (extended_ && !expect('-'))
      return false;
    if (!digits(2, "day", day))
      return false;
    // The limit depends on year_ and month, so "2023-02-29" fails while "2024-02-29" passes.
    if (day < 1 || day > days_in_month(year_, static_cast<unsigned>(month))) {
      return fail_with(out_of_range("day"));
    }
    days_ = days_from_civil(year_, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return true;
  }

  bool ordinal_date() {
    std::int64_t ordinal;
    if (!ranged(3, "ordinal", 1, is_leap_year(year_) ? 366 : 365, ordinal))
      return false;
    // Ordinal 32 gives 1 January plus 31 days, which is 1 February.
    days_ = days_from_civil(year_, 1, 1) + ordinal - 1;
    return true;
  }

  bool week_date() {
    std::int64_t week, weekday;
    if (!ranged(2, "week", 1, weeks_in_year(year_), week))
      return false;
    if (extended_ && !expect('-'))
      return false;
    if (!ranged(1, "weekday", 1, 7, weekday))
      return false;
    // 4 January always lies in ISO week 1; stepping back iso_weekday - 1 days reaches that week's
    // Monday, which may fall in the previous calendar year.
    std::int64_t jan4 = days_from_civil(year_, 1, 4);
    std::int64_t first_monday = jan4 - (iso_weekday(jan4) - 1);
    days_ = first_monday + (week - 1) * 7 + (weekday - 1);
    return true;
  }

  bool time() {
    if (!expect('T'))
      return false;
    std::int64_t hour;
    if (!ranged(2, "hour", 0, 23, hour))
      return false;
    // unit_ns follows the smallest component read, so a fraction applies to it: "T10.5" adds half
    // an hour.
    std::int64_t unit_ns = 3'600'000'000'000;
    local_ns_ = hour * unit_ns;
    if (next_time_component()) {
      std::int64_t minute;
      if (!ranged(2, "minute", 0, 59, minute))
        return false;
      unit_ns = 60'000'000'000;
      local_ns_ += minute * unit_ns;
      if (next_time_component()) {
        std::int64_t second;
        if (!ranged(2, "second", 0, 60, second))
          return false;
        unit_ns = 1'000'000'000;
        // Second 60 is kept as 59 plus the leap_second_ flag; instant then adds 999,999,999 ns,
        // placing it at the last nanosecond of second 59.
        if (second == 60) {
          leap_second_ = true;
          second = 59;
        }
        local_ns_ += second * unit_ns;
      }
    }
    return fraction(unit_ns);
  }

  bool next_time_component() {
    if (extended_) {
      if (peek() != ':')
        return false;
      ++pos_;
      return true;
    }
    // In basic form a following digit starts the next component; in extended form only a ':' does.
    return peek_digit();
  }

  bool fraction(std::int64_t unit_ns) {
    if (peek() != '.' && peek() != ',')
      return true;
    ++pos_;
    std::size_t run = digit_run();
    if (run == 0)
      return fail_with(unparsable("subsecond"));
    // __int128 keeps numerator * unit_ns from overflowing: nine digits times an hour's 3.6e12 ns
    // exceed 64 bits.
    __int128 numerator = 0, denominator = 1;
    for (std::size_t i = 0; i < run; ++i, ++pos_) {
      // Digits past the ninth are consumed but ignored, and the division truncates: ".5" of a
      // second gives 5 * 1e9 / 10 = 500,000,000 ns.
      if (i < 9) {
        numerator = numerator * 10 + (text_[pos_] - '0');
        denominator *= 10;
      }
    }
    std::int64_t extra = static_cast<std::int64_t>(numerator * unit_ns / denominator);
    // A leap second already sits at its last nanosecond, so its fraction is read but not added.
    if (leap_second_)
      return true;
    local_ns_ += extra;
    return true;
  }

  bool offset() {
    if (at_end())
      return fail_with(kNotEnough);
    if (accept('Z'))
      return true;
    if (peek() != '+' && peek() != '-')
      return fail_with(kBadLiteral);
    int sign = peek() == '-' ? -1 : 1;
    ++pos_;
    std::int64_t hours, minutes = 0;
    if (!ranged(2, "offset hour", 0, 23, hours))
      return false;
    // A ':' promises the minutes: "+01:" is refused, not read as "+01".
    bool minutes_due = extended_ && accept(':');
    if ((minutes_due || peek_digit()) && !ranged(2, "offset minute", 0, 59, minutes))
      return false;
    // How far local time is ahead of UTC; "+05:30" gives 19,800, which instant subtracts.
    offset_seconds_ = sign * (hours * 3600 + minutes * 60);
    return true;
  }

  Timestamp instant() const {
    __int128 total = (static_cast<__int128>(days_) * 86400 - offset_seconds_) * 1'000'000'000 +
                     local_ns_ + (leap_second_ ? 999'999'999 : 0);
    __int128 seconds = total / 1'000'000'000;
    __int128 nanos = total % 1'000'000'000;
    // % truncates toward zero, so this step turns it into floor division: a total of -1 becomes
    // seconds -1 and nanos 999,999,999, keeping nanos within 0..999,999,999.
    if (nanos < 0) {
      nanos += 1'000'000'000;
      seconds -= 1;
    }
    return {static_cast<std::int64_t>(seconds), static_cast<std::uint32_t>(nanos)};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
  // Set once by year() and read by every later separator check.
  bool extended_ = false;
  bool leap_second_ = false;
  // Kept after the range check; the date steps use it for month lengths, leap years and week
  // counts.
  std::int64_t year_ = 0;
  std::int64_t days_ = 0;
  std::int64_t local_ns_ = 0;
  std::int64_t offset_seconds_ = 0;
};

}  // namespace

Result<Timestamp> parse_iso8601(std::string_view text) {
  Parser parser(text);
  if (auto instant = parser.parse())
    return *instant;
  return fail("iso8601 parse: " + parser.error());
}

}  // namespace uvo
