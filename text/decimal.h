// Decimal text of unsigned numbers, written straight into a string.
#pragma once

#include <cstdint>
#include <string>

namespace text {

// Appends value's decimal digits, padded with leading zeros to at least
// minDigits of them.
void appendDecimal(std::string* out, uint64_t value, int minDigits = 1);

}  // namespace text
