#include "inventory/utc_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace inventory {
namespace {

TEST(UtcTimeTest, FormatsSecondsAsRfc3339) {
  struct Case {
    int64_t seconds;
    std::string text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-86400, "1969-12-31T00:00:00Z"},
      {-86401, "1969-12-30T23:59:59Z"},
      {1000000000, "2001-09-09T01:46:40Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // leap day of a leap century
      {951868800, "2000-03-01T00:00:00Z"},
      {4107456000, "2100-02-28T00:00:00Z"},  // 2100 is not a leap year
      {4107542400, "2100-03-01T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {1735689599, "2024-12-31T23:59:59Z"},
      {1735689600, "2025-01-01T00:00:00Z"},
      {2147483648, "2038-01-19T03:14:08Z"},  // past the 32-bit limit
      {253402300799, "9999-12-31T23:59:59Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, "-0001-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(rfc3339(c.seconds), c.text);
    EXPECT_EQ(utcDate(c.seconds), c.text.substr(0, c.text.find('T')));
    EXPECT_EQ(unixFromCivil(civilFromUnix(c.seconds)), c.seconds);
  }
}

TEST(UtcTimeTest, FourDigitYearsAreWhatTheDateReaderTakes) {
  // The ends of the range are written with four digits and read back; one
  // second past either end is neither.
  const struct {
    int64_t seconds;
    bool fourDigits;
  } cases[] = {
      {kFirstFourDigitSecond - 1, false}, {kFirstFourDigitSecond, true},     {0, true},
      {kLastFourDigitSecond, true},       {kLastFourDigitSecond + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(hasFourDigitYear(c.seconds), c.fourDigits);
    CivilTime t;
    EXPECT_EQ(parseRfc3339(rfc3339(c.seconds), &t), c.fourDigits);
    EXPECT_EQ(parseUtcDate(utcDate(c.seconds), nullptr), c.fourDigits);
    if (c.fourDigits) {
      EXPECT_EQ(unixFromCivil(t), c.seconds);
    }
  }
}

TEST(UtcTimeTest, EveryDayOfFourCenturiesRoundTrips) {
  // Walk day by day from 1900 to 2300 and check the calendar advances by
  // exactly one day each time, with the right month lengths.
  const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t s = -2208988800;  // 1900-01-01
  CivilTime prev = civilFromUnix(s);
  ASSERT_EQ(prev.year, 1900);
  for (; prev.year < 2300; s += 86400) {
    CivilTime t = civilFromUnix(s + 86400);
    ASSERT_TRUE(isValidCivil(t));
    ASSERT_EQ(unixFromCivil(t), s + 86400);
    bool leap = (prev.year % 4 == 0 && prev.year % 100 != 0) || prev.year % 400 == 0;
    int monthDays = kDays[prev.month - 1] + (prev.month == 2 && leap ? 1 : 0);
    ASSERT_EQ(daysInMonth(prev.year, prev.month), monthDays);
    if (prev.day < monthDays) {
      ASSERT_EQ(t.year, prev.year);
      ASSERT_EQ(t.month, prev.month);
      ASSERT_EQ(t.day, prev.day + 1);
    } else if (prev.month < 12) {
      ASSERT_EQ(t.year, prev.year);
      ASSERT_EQ(t.month, prev.month + 1);
      ASSERT_EQ(t.day, 1);
    } else {
      ASSERT_EQ(t.year, prev.year + 1);
      ASSERT_EQ(t.month, 1);
      ASSERT_EQ(t.day, 1);
    }
    ASSERT_EQ(t.hour, 0);
    prev = t;
  }
}

TEST(UtcTimeTest, ChecksCivilFields) {
  struct Case {
    CivilTime t;
    bool valid;
  } cases[] = {
      {{2024, 2, 29, 23, 59, 59}, true}, {{2023, 2, 29, 0, 0, 0}, false},
      {{1900, 2, 29, 0, 0, 0}, false},   {{2000, 2, 29, 0, 0, 0}, true},
      {{-4, 2, 29, 0, 0, 0}, true},      {{2024, 4, 31, 0, 0, 0}, false},
      {{2024, 12, 31, 0, 0, 0}, true},   {{2024, 13, 1, 0, 0, 0}, false},
      {{2024, 0, 1, 0, 0, 0}, false},    {{2024, 1, 0, 0, 0, 0}, false},
      {{2024, 1, 1, 24, 0, 0}, false},   {{2024, 1, 1, 0, 60, 0}, false},
      {{2024, 1, 1, 0, 0, 60}, false},  // no leap second
      {{2024, 1, 1, -1, 0, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidCivil(c.t), c.valid) << c.t.year << "-" << c.t.month << "-" << c.t.day << " "
                                          << c.t.hour << ":" << c.t.minute << ":" << c.t.second;
  }
  // Nine-digit years either side of 0 convert both ways.
  for (int64_t year : {int64_t{999999999}, int64_t{-999999999}}) {
    CivilTime t{year, 12, 31, 23, 59, 59};
    CivilTime back = civilFromUnix(unixFromCivil(t));
    EXPECT_EQ(back.year, year);
    EXPECT_EQ(back.month, 12);
    EXPECT_EQ(back.second, 59);
  }
}

TEST(UtcTimeTest, ReadsOnlyTheTextsItWritesOfRealMoments) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2024-02-29T23:59:59Z", true},   {"2023-02-29T00:00:00Z", false},
      {"2025-02-30T00:00:00Z", false},  {"1900-02-29T00:00:00Z", false},
      {"2000-02-29T00:00:00Z", true},   {"2024-04-31T00:00:00Z", false},
      {"2024-04-30T00:00:00Z", true},   {"2024-12-31T00:00:00Z", true},
      {"2024-13-01T00:00:00Z", false},  {"2024-00-10T00:00:00Z", false},
      {"2024-01-00T00:00:00Z", false},  {"0000-01-01T00:00:00Z", true},
      {"9999-12-31T23:59:59Z", true},   {"2024-01-01T24:00:00Z", false},
      {"2024-01-01T00:60:00Z", false},  {"2016-12-31T23:59:60Z", false},  // no leap second
      {"2024-01-01t00:00:00Z", false},  {"2024-01-01T00:00:00z", false},
      {"2024-01-01T00:00:00", false},   {"2024-01-01T00:00:00ZZ", false},
      {"+024-01-01T00:00:00Z", false},  {"2024-1-01T00:00:00Z", false},
      {"2024-01-01T0a:00:00Z", false},  {"-0001-12-31T23:59:59Z", false},
      {"10000-01-01T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view text = c.text;
    CivilTime t;
    ASSERT_EQ(parseRfc3339(text, &t), c.valid);
    int64_t seconds = 0;
    ASSERT_EQ(unixFromRfc3339(text, &seconds), c.valid);
    if (c.valid) {
      EXPECT_EQ(rfc3339(unixFromCivil(t)), text);
      EXPECT_EQ(seconds, unixFromCivil(t));
    }
  }
  // The date alone: the same calendar, and nothing around it.
  for (const char* bad : {"2024-02-30", "2023-02-29", "2024-06-31", "2024-02-3", "2024-02-300",
                          " 2024-02-03", "2024/02/03", "2024-02-03T00:00:00Z"}) {
    EXPECT_FALSE(parseUtcDate(bad, nullptr)) << bad;
  }
  for (const char* good : {"2024-02-29", "2000-02-29", "0000-01-01", "9999-12-31"}) {
    CivilTime d;
    ASSERT_TRUE(parseUtcDate(good, &d)) << good;
    EXPECT_EQ(utcDate(unixFromCivil(d)), good);
  }
}

TEST(UtcTimeTest, UtcTimeYearsPivotAtFifty) {
  struct Case {
    int yy;
    int64_t year;
  } cases[] = {{0, 2000}, {49, 2049}, {50, 1950}, {99, 1999}, {24, 2024}, {70, 1970}};
  for (const auto& c : cases) EXPECT_EQ(yearOfUtcTime(c.yy), c.year) << c.yy;
}

// The year that orders and dates not-after texts: what the certificate
// reader writes for years outside four digits must still read as a year,
// and a text that only looks like a date must not.
TEST(UtcTimeTest, LeadingYearOfADateText) {
  struct Case {
    std::string_view text;
    bool ok;
    int64_t year;
    size_t restAt;
  } cases[] = {
      {"2031-05-06", true, 2031, 4},
      {"0000-01-01", true, 0, 4},
      {"-0044-03-15", true, -44, 5},
      {"12025-01-01", true, 12025, 5},
      {"999999999999-01-01", true, 999999999999, 12},
      {"1234567890123-01-01", false, 0, 0},  // a thirteenth digit
      {"2031", false, 0, 0},
      {"-2031", false, 0, 0},
      {"-", false, 0, 0},
      {"--01", false, 0, 0},
      {"", false, 0, 0},
      {"unknown", false, 0, 0},
      {"20x1-05-06", false, 0, 0},
  };
  for (const auto& c : cases) {
    int64_t year = 0;
    size_t restAt = 0;
    ASSERT_EQ(leadingYear(c.text, &year, &restAt), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(year, c.year) << c.text;
    EXPECT_EQ(restAt, c.restAt) << c.text;
  }
}

TEST(UtcTimeTest, TimeOfDayAtTheEndsOfTheRange) {
  // No intermediate product may overflow (the sanitizer build checks).
  CivilTime lo = civilFromUnix(INT64_MIN);
  EXPECT_EQ(lo.hour * 3600 + lo.minute * 60 + lo.second, 8 * 3600 + 29 * 60 + 52);
  EXPECT_LT(lo.year, -290000000000LL);
  CivilTime hi = civilFromUnix(INT64_MAX);
  EXPECT_EQ(hi.hour * 3600 + hi.minute * 60 + hi.second, 15 * 3600 + 30 * 60 + 7);
  EXPECT_GT(hi.year, 290000000000LL);
}

TEST(UtcTimeTest, DropsTheFractionOfAClockReading) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  struct Case {
    int64_t ms;
    std::string text;
  } cases[] = {
      {1999, "1970-01-01T00:00:01Z"},  {999, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},    {-1000, "1969-12-31T23:59:59Z"},
      {-1001, "1969-12-31T23:59:58Z"},
  };
  for (const auto& c : cases) {
    system_clock::time_point t{
        std::chrono::duration_cast<system_clock::duration>(milliseconds(c.ms))};
    EXPECT_EQ(rfc3339(t), c.text) << c.ms;
  }
  EXPECT_EQ(rfc3339(system_clock::now()).size(), 20u);
}

}  // namespace
}  // namespace inventory
