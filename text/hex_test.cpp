/*
 * Checks the hex writers with tables of inputs and expected text, from empty input and zero digits
 * up to a full 64-bit value.
 */
#include "text/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace text {
namespace {

using namespace std::string_literals;

TEST(HexTest, WritesBytesHighNibbleFirstInLowerCase) {
  struct Case {
    // Filled from literals with the s suffix, which keeps their length; a plain "\x00" would
    // convert to an empty string.
    std::string bytes;
    std::string hex;
  } cases[] = {
      {"", ""},
      {"\x00"s, "00"},
      {"\x0f\xf0"s, "0ff0"},
      {"\x01\x23\x45\x67\x89\xab\xcd\xef"s, "0123456789abcdef"},
      {"\xff\x80\x7f"s, "ff807f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexBytes(c.bytes), c.hex);
    // Starts from existing text to show that appendHexBytes adds after it, while hexBytes returns
    // the digits alone.
    std::string out = "x=";
    appendHexBytes(&out, c.bytes);
    EXPECT_EQ(out, "x=" + c.hex);
  }
}

TEST(HexTest, WritesTheLowDigitsOfANumber) {
  struct Case {
    uint64_t value;
    int digits;
    std::string hex;
  } cases[] = {
      {0, 2, "00"},        {0x7, 2, "07"},          {0xab, 2, "ab"},
      {0x1ab, 2, "ab"},  // higher digits dropped
      {0xfffd, 4, "fffd"}, {0x10ffff, 6, "10ffff"}, {UINT64_MAX, 16, "ffffffffffffffff"},
      {0x1234, 0, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendHex(&out, c.value, c.digits);
    EXPECT_EQ(out, c.hex) << c.value << " " << c.digits;
  }
}

}  // namespace
}  // namespace text
