/*
 * Checks appendDecimal against a table of values and widths, from zero to UINT64_MAX.
 */
#include "text/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace text {
namespace {

TEST(DecimalTest, WritesDigitsPaddedToAWidth) {
  struct Case {
    uint64_t value;
    // A minimum, not a limit: 0 still gives one digit, and 22 puts two zeros before the 20 digits
    // of UINT64_MAX.
    int minDigits;
    std::string text;
  } cases[] = {
      {0, 1, "0"},
      {7, 2, "07"},
      {1970, 4, "1970"},
      {12345, 2, "12345"},  // wider than asked: every digit kept
      {0, 0, "0"},
      {840, 6, "000840"},
      {UINT64_MAX, 1, "18446744073709551615"},
      {UINT64_MAX, 22, "0018446744073709551615"},
  };
  for (const auto& c : cases) {
    // The prefix shows that existing text is kept.
    std::string out = "x=";
    appendDecimal(&out, c.value, c.minDigits);
    EXPECT_EQ(out, "x=" + c.text) << c.value << " in " << c.minDigits;
  }
}

}  // namespace
}  // namespace text
