#include "inventory/utc_time.h"

#include "text/decimal.h"

namespace inventory {
namespace {

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Decimal digits, at least width of them (leading zeros), after a minus
// sign for a negative value.
void appendPadded(std::string* out, int64_t value, int width) {
  if (value < 0) {
    out->push_back('-');
    // -value cannot overflow: years stay far from the int64 limits.
    value = -value;
  }
  text::appendDecimal(out, static_cast<uint64_t>(value), width);
}

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void appendDate(std::string* out, const CivilTime& t) {
  appendPadded(out, t.year, 4);
  out->push_back('-');
  appendPadded(out, t.month, 2);
  out->push_back('-');
  appendPadded(out, t.day, 2);
}

// The n digits at s[at...] as a number, or -1 when one is not a digit.
int digitsAt(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "YYYY-MM-DD" at the start of s, which is at least 10 bytes long; only
// the digits are read, the calendar is checked by the caller.
bool readDate(std::string_view s, CivilTime* t) {
  if (s[4] != '-' || s[7] != '-') return false;
  int year = digitsAt(s, 0, 4);
  t->month = digitsAt(s, 5, 2);
  t->day = digitsAt(s, 8, 2);
  t->year = year;
  return year >= 0 && t->month >= 0 && t->day >= 0;
}

}  // namespace

CivilTime civilFromUnix(int64_t seconds) {
  int64_t days = floorDiv(seconds, 86400);
  // The remainder, not seconds - days * 86400, which overflows near the
  // ends of the range.
  int64_t rest = seconds % 86400;
  if (rest < 0) rest += 86400;
  CivilTime t;
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);

  // Days to year/month/day in 400-year eras of 146097 days, with years
  // starting on 1 March so that the leap day comes last.
  int64_t z = days + 719468;
  int64_t era = floorDiv(z, 146097);
  int64_t doe = z - era * 146097;                                       // [0, 146096]
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11] from March
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
  return t;
}

int daysInMonth(int64_t year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool leadingYear(std::string_view date, int64_t* year, size_t* restAt) {
  size_t i = 0;
  bool negative = !date.empty() && date[0] == '-';
  if (negative) ++i;
  size_t digits = 0;
  int64_t value = 0;
  while (i < date.size() && date[i] >= '0' && date[i] <= '9' && digits < 12) {
    value = value * 10 + (date[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || i >= date.size() || date[i] != '-') return false;
  *year = negative ? -value : value;
  *restAt = i;
  return true;
}

bool isValidCivil(const CivilTime& t) {
  if (t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return false;
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59;
}

// The same eras as civilFromUnix, run the other way.
int64_t unixFromCivil(const CivilTime& t) {
  const int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;  // [0, 399]
  // Day of the year from 1 March, [0, 365].
  const int64_t doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // [0, 146096]
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::string utcDate(int64_t seconds) {
  std::string out;
  appendDate(&out, civilFromUnix(seconds));
  return out;
}

std::string rfc3339(int64_t seconds) {
  CivilTime t = civilFromUnix(seconds);
  std::string out;
  appendDate(&out, t);
  out.push_back('T');
  appendPadded(&out, t.hour, 2);
  out.push_back(':');
  appendPadded(&out, t.minute, 2);
  out.push_back(':');
  appendPadded(&out, t.second, 2);
  out.push_back('Z');
  return out;
}

bool parseUtcDate(std::string_view s, CivilTime* t) {
  CivilTime read;
  if (s.size() != 10 || !readDate(s, &read) || !isValidCivil(read)) return false;
  if (t) *t = read;
  return true;
}

bool parseRfc3339(std::string_view s, CivilTime* t) {
  CivilTime read;
  if (s.size() != 20 || !readDate(s, &read) || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      s[19] != 'Z') {
    return false;
  }
  read.hour = digitsAt(s, 11, 2);
  read.minute = digitsAt(s, 14, 2);
  read.second = digitsAt(s, 17, 2);
  // A digit that is not one gives -1, which isValidCivil refuses.
  if (!isValidCivil(read)) return false;
  if (t) *t = read;
  return true;
}

bool unixFromRfc3339(std::string_view s, int64_t* seconds) {
  CivilTime t;
  if (!parseRfc3339(s, &t)) return false;
  *seconds = unixFromCivil(t);
  return true;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  auto whole = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
  return rfc3339(static_cast<int64_t>(whole.count()));
}

}  // namespace inventory
