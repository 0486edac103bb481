// UTC calendar conversion and RFC 3339 timestamps to whole seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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

// "2006-01-02T15:04:05Z". Years outside 0-9999 keep their sign and all
// their digits, with at least four.
std::string rfc3339(int64_t seconds);

// The same for a clock reading; the fraction of a second is dropped (the
// time is rounded down, also before 1970).
std::string rfc3339(std::chrono::system_clock::time_point t);

}  // namespace inventory
