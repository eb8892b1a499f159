/*
 * Checks the ISO 8601 formatter and parser for a Timestamp made of seconds since 1970 plus
 * nanoseconds. Formatting gives a UTC text with nine fraction digits that parses back to the same
 * value, and it fails outside the years 0000 to 9999. Parsing accepts the extended, basic, ordinal
 * and week-date forms, with offsets and fractional units. Other texts are refused with the
 * messages listed, each prefixed by "iso8601 parse: ".
 */
#include "base/iso8601.h"

#include <gtest/gtest.h>

namespace uvo {
namespace {

TEST(Iso8601, FormatsThirtyCharacters) {
  struct Case {
    Timestamp at;
    const char* text;
  };
  // {-1, 999999999} shows that the nanos add to the seconds: a time just before 1970 has a
  // negative second and a positive fraction.
  const Case cases[] = {
      {{0, 0}, "1970-01-01T00:00:00.000000000Z"},
      {{1'700'000'000, 123'456'789}, "2023-11-14T22:13:20.123456789Z"},
      {{-1, 999'999'999}, "1969-12-31T23:59:59.999999999Z"},
      {{951'782'400, 5}, "2000-02-29T00:00:00.000000005Z"},
      {{253'402'300'799, 0}, "9999-12-31T23:59:59.000000000Z"},
      {{-62'167'219'200, 0}, "0000-01-01T00:00:00.000000000Z"},
  };
  for (const auto& c : cases) {
    auto text = format_iso8601(c.at);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.text);
    auto back = parse_iso8601(*text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.at) << c.text;
  }
}

TEST(Iso8601, YearsOutsideFourDigitsDoNotFormat) {
  // These are one second after 9999-12-31T23:59:59 and one second before 0000-01-01. They are the
  // first values whose years need more than four digits.
  for (Timestamp at : {Timestamp{253'402'300'800, 0}, Timestamp{-62'167'219'201, 0}}) {
    auto text = format_iso8601(at);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(),
              "iso8601 format: The year component cannot be formatted into the "
              "requested format.");
  }
}

TEST(Iso8601, AcceptedForms) {
  const Timestamp noon_2024_03_01{1'709'294'400, 0};  // 2024-03-01T12:00:00Z
  struct Case {
    const char* text;
    Timestamp at;
  };
  // Day 061 is 31 + 29 + 1 in leap year 2024, and week 09 day 5 is the same date. 11.5 hours is
  // 11:30, 1800 s before noon, and 11:59,5 is 11:59:30. A leap second 60 maps to the last
  // nanosecond of second 59.
  const Case cases[] = {
      {"2024-03-01T12:00:00Z", noon_2024_03_01},
      {"20240301T120000Z", noon_2024_03_01},
      {"2024-03-01T13:00:00+01:00", noon_2024_03_01},
      {"2024-03-01T13:00:00+0100", noon_2024_03_01},
      {"2024-03-01T13:00+01", noon_2024_03_01},
      {"2024-03-01T11:30:00-00:30", noon_2024_03_01},
      {"2024-061T12:00:00Z", noon_2024_03_01},
      {"2024061T120000Z", noon_2024_03_01},
      {"2024-W09-5T12:00:00Z", noon_2024_03_01},
      {"2024W095T12Z", noon_2024_03_01},
      {"2024-03-01T12Z", noon_2024_03_01},
      {"2024-03-01T11.5Z", {1'709'292'600, 0}},
      {"2024-03-01T11:59,5Z", {1'709'294'370, 0}},
      {"2024-03-01T12:00:00.25Z", {1'709'294'400, 250'000'000}},
      {"+002024-03-01T12:00:00Z", noon_2024_03_01},
      {"2024-03-01T11:59:60Z", {1'709'294'399, 999'999'999}},
      {"1969-12-31T23:59:59.5Z", {-1, 500'000'000}},
  };
  for (const auto& c : cases) {
    auto at = parse_iso8601(c.text);
    ASSERT_TRUE(at.ok()) << c.text << ": " << at.error();
    EXPECT_EQ(at->seconds, c.at.seconds) << c.text;
    EXPECT_EQ(at->nanos, c.at.nanos) << c.text;
  }
}

TEST(Iso8601, OneHourEastIsOneHourEarlier) {
  auto utc = parse_iso8601("2024-03-01T12:00:00Z");
  auto east = parse_iso8601("2024-03-01T12:00:00+01:00");
  ASSERT_TRUE(utc.ok() && east.ok());
  // The offset is subtracted to reach UTC, so 12:00+01:00 is 11:00Z, 3600 s before 12:00Z.
  EXPECT_EQ(utc->seconds - east->seconds, 3600);
}

TEST(Iso8601, Refusals) {
  const std::string not_enough =
      "the `Parsed` struct did not include enough information to construct the type";
  struct Case {
    const char* text;
    std::string reason;
  };
  // A date alone, or a time without an offset, lacks what a Timestamp needs. The designators must
  // be upper-case, and the offset minute must be below 60.
  const Case cases[] = {
      {"2024-03-01", not_enough},
      {"2024-03-01T12:00:00", not_enough},
      {"2024-03-01t12:00:00Z", "a character literal was not valid"},
      {"2024-03-01T12:00:00z", "a character literal was not valid"},
      {"2024-03-01T12:00:00Z ", "unexpected trailing characters; the end of input was expected"},
      {"24-03-01T12:00:00Z", "the 'year' component could not be parsed"},
      {"2024-3-01T12:00:00Z", "the 'month' component could not be parsed"},
      {"2024-13-01T12:00:00Z", "month was not in range"},
      {"2023-02-29T12:00:00Z", "day was not in range"},
      {"2024-04-31T12:00:00Z", "day was not in range"},
      {"2023-366T12:00:00Z", "ordinal was not in range"},
      {"2024-W54-1T12:00:00Z", "week was not in range"},
      {"2024-W01-8T12:00:00Z", "weekday was not in range"},
      {"2024-03-01T24:00:00Z", "hour was not in range"},
      {"2024-03-01T12:61:00Z", "minute was not in range"},
      {"2024-03-01T12:00:61Z", "second was not in range"},
      {"2024-03-01T12:00:00+24:00", "offset hour was not in range"},
      {"2024-03-01T12:00:00+01:", "the 'offset minute' component could not be parsed"},
      {"2024-03-01T12:00:00+01:5", "the 'offset minute' component could not be parsed"},
      {"2024-03-01T12:00:00-01:Z", "the 'offset minute' component could not be parsed"},
      {"2024-03-01T12:00:00+0160", "offset minute was not in range"},
      {"", "the 'year' component could not be parsed"},
  };
  for (const auto& c : cases) {
    auto at = parse_iso8601(c.text);
    ASSERT_FALSE(at.ok()) << c.text;
    EXPECT_EQ(at.error(), "iso8601 parse: " + c.reason) << c.text;
  }
}

}  // namespace
}  // namespace uvo
