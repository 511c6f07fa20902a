/*
 * Checks the conversion between seconds since 1970 and the one accepted UTC text form. Reading and
 * writing must undo each other for years 1 to 9999; writing holds to the nearest end beyond them,
 * and reading refuses any other text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "formats/utc_time.h"

namespace quill {
namespace {

TEST(UtcTime, ReadsAndWritesTheOneForm) {
  // One second before 1970 must land on the day before, not round towards zero. March 1st, 2000 is
  // 11017 days of 86400 seconds, which counts February 29th of that year.
  const std::vector<std::pair<const char*, std::int64_t>> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2000-03-01T00:00:00Z", 951'868'800},
      {"2024-02-29T23:59:59Z", 1'709'251'199},
      {"2027-03-01T12:00:00Z", 1'803'902'400},
      {"0001-01-01T00:00:00Z", -62'135'596'800},
      {"9999-12-31T23:59:59Z", 253'402'300'799},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(parseUtcTime(text), seconds) << text;
    EXPECT_EQ(utcTimeText(seconds), text) << seconds;
  }
  // Beyond the years that can be written, the nearest end.
  EXPECT_EQ(utcTimeText(std::numeric_limits<std::int64_t>::max()), "9999-12-31T23:59:59Z");
  EXPECT_EQ(utcTimeText(std::numeric_limits<std::int64_t>::min()), "0001-01-01T00:00:00Z");
}

// 1900 was no leap year, and a leap second is refused too. The texts with "-1" and "+027" have the
// right length, so a sign must not pass for a digit.
TEST(UtcTime, RefusesEveryOtherText) {
  for (const char* text : {"",
                           "2027-03-01T12:00:00",
                           "2027-03-01T12:00:00z",
                           "2027-03-01t12:00:00Z",
                           "2027-03-01 12:00:00Z",
                           "2027-03-01T12:00:00+00:00",
                           "2027-03-01T12:00:00.5Z",
                           "27-03-01T12:00:00Z",
                           "2027-3-01T12:00:00Z",
                           "0000-01-01T00:00:00Z",
                           "2027-02-29T00:00:00Z",
                           "1900-02-29T00:00:00Z",
                           "2027-04-31T00:00:00Z",
                           "2027-13-01T00:00:00Z",
                           "2027-00-01T00:00:00Z",
                           "2027-01-00T00:00:00Z",
                           "2027-01-01T24:00:00Z",
                           "2027-01-01T00:60:00Z",
                           "2016-12-31T23:59:60Z",
                           "2027-01-01T00:00:-1Z",
                           "+027-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parseUtcTime(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace quill
