/*
 * Converts between seconds since 1970 and UTC text of the form YYYY-MM-DDTHH:MM:SSZ by its own
 * calendar arithmetic. Parsing refuses whatever is not exactly a valid moment, while writing
 * clamps to the years 1 to 9999. Both directions count days in 400-year eras of years that start
 * in March, so they must keep the same day shift.
 */
#include "formats/utc_time.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quill {
namespace {

constexpr std::int64_t secondsPerDay = 86'400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (Howard Hinnant's
// days_from_civil), and back.
std::int64_t daysFromDate(std::int64_t year, unsigned month, unsigned day) {
  // January and February belong to the year before, which puts the leap day last, where it shifts
  // no month's start.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Gives March 0, April 155 / 5 = 31 and May 308 / 5 = 61 days before them.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146'097 + static_cast<std::int64_t>(dayOfEra) - 719'468;
}

struct Date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Date dateFromDays(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);
  // Takes out the leap days before dividing. The last term matters on an era's final day: 146,096
  // would otherwise give year 400, not 399.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

unsigned daysInMonth(std::int64_t year, unsigned month) {
  constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // The month must already be 1 to 12; the parser tests it before calling.
  return month == 2 && leap ? 29 : days[month - 1];
}

// The number written in text[from, from + width), digits only.
std::optional<unsigned> digitsAt(std::string_view text, std::size_t from, std::size_t width) {
  // Does not check the length, so the caller must first ensure that from + width lies within the
  // text.
  unsigned value = 0;
  for (std::size_t i = from; i < from + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

constexpr std::int64_t firstMoment = -62'135'596'800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t lastMoment = 253'402'300'799;   // 9999-12-31T23:59:59Z

}  // namespace

std::optional<std::int64_t> parseUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Second 60 is refused, so leap seconds do not parse.
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  return daysFromDate(*year, *month, *day) * secondsPerDay + *hour * 3600 + *minute * 60 + *second;
}

std::int64_t secondsOf(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

std::string utcTimeText(std::int64_t seconds) {
  seconds = std::clamp(seconds, firstMoment, lastMoment);
  std::int64_t days = seconds / secondsPerDay;
  std::int64_t inDay = seconds % secondsPerDay;
  // Division rounds toward zero, so earlier moments need a step back: -1 becomes day -1, second
  // 86,399, or 1969-12-31T23:59:59Z.
  if (inDay < 0) {
    inDay += secondsPerDay;
    --days;
  }
  const Date date = dateFromDays(days);
  const auto second = static_cast<unsigned>(inDay);
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04u-%02u-%02uT%02u:%02u:%02uZ", static_cast<unsigned>(date.year),
                date.month, date.day, second / 3600, second / 60 % 60, second % 60);
  return text.data();
}

}  // namespace quill
