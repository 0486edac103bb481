// UTC calendar conversion and RFC 3339 timestamps to whole seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace inventory {

// A moment in the proleptic Gregorian calendar, UTC.
struct CivilTime {
  int64_t year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Converts seconds since 1970-01-01T00:00:00Z (negative before it).
CivilTime civilFromUnix(int64_t seconds);

inline constexpr int64_t kSecondsPerDay = 86400;

// The number of days of a month (1-12) in a year.
int daysInMonth(int64_t year, int month);

// The year of an ASN.1 UTCTime's two digits (0-99), as X.509 reads them:
// below 50 is 20YY, otherwise 19YY.
constexpr int64_t yearOfUtcTime(int yy) { return yy < 50 ? 2000 + yy : 1900 + yy; }

// The year of a date as the evidence gives it ("2031-05-06", also "-0044-03-15"
// or "12025-01-01"): an optional minus sign and one to twelve digits up to
// the first '-'. Sets *year and *restAt (where that '-' is); false where the
// text does not start so.
bool leadingYear(std::string_view date, int64_t* year, size_t* restAt);

// Whether t is a moment of the calendar: month 1-12, a day of that month,
// hour 0-23, minute and second 0-59 (no leap second).
bool isValidCivil(const CivilTime& t);

// Seconds since 1970-01-01T00:00:00Z of a valid civil time with a year of
// at most nine digits either side of 0; the inverse of civilFromUnix.
int64_t unixFromCivil(const CivilTime& t);

// The moments whose year has four digits, 0000-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z: all that utcDate and rfc3339 write in the format
// that parseUtcDate and parseRfc3339 read back. A time outside them has no
// place in an evidence file or a CBOM.
constexpr int64_t kFirstFourDigitSecond = -62167219200;
constexpr int64_t kLastFourDigitSecond = 253402300799;
constexpr bool hasFourDigitYear(int64_t seconds) {
  return seconds >= kFirstFourDigitSecond && seconds <= kLastFourDigitSecond;
}

// "2006-01-02", the date part of rfc3339.
std::string utcDate(int64_t seconds);

// "2006-01-02T15:04:05Z". Years outside 0-9999 keep their sign and all
// their digits, with at least four.
std::string rfc3339(int64_t seconds);

// Reads what utcDate and rfc3339 write for the years 0000 to 9999:
// exactly "2006-01-02" or "2006-01-02T15:04:05Z", a digit in every place,
// and only a moment of the calendar (isValidCivil: no 2024-02-30, no leap
// second). Sets *t when it is given and the text is one.
bool parseUtcDate(std::string_view s, CivilTime* t);
bool parseRfc3339(std::string_view s, CivilTime* t);

// Seconds since 1970-01-01T00:00:00Z of a text parseRfc3339 reads; false
// for any other.
bool unixFromRfc3339(std::string_view s, int64_t* seconds);

// The same for a clock reading; the fraction of a second is dropped (the
// time is rounded down, also before 1970).
std::string rfc3339(std::chrono::system_clock::time_point t);

}  // namespace inventory
