#include "inventory/utc_time.h"

#include <gtest/gtest.h>

#include <cstdint>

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
  for (const auto& c : cases) EXPECT_EQ(rfc3339(c.seconds), c.text) << c.seconds;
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
    bool leap = (prev.year % 4 == 0 && prev.year % 100 != 0) || prev.year % 400 == 0;
    int monthDays = kDays[prev.month - 1] + (prev.month == 2 && leap ? 1 : 0);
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
