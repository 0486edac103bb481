/*
 * Produces digits from the last to the first in a stack buffer, then appends any padding and the
 * digits in reading order.
 */
#include "text/decimal.h"

namespace text {

void appendDecimal(std::string* out, uint64_t value, int minDigits) {
  char digits[20];  // UINT64_MAX has 20
  char* const end = digits + sizeof digits;
  char* p = end;
  // Runs at least once, so zero still gives one digit.
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int n = static_cast<int>(end - p); n < minDigits; ++n) out->push_back('0');
  out->append(p, static_cast<size_t>(end - p));
}

}  // namespace text
