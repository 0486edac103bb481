/*
 * Checks decoding, trimming and lower-casing against raw UTF-8 bytes, with malformed input beside
 * the well-formed. Most non-ASCII text is spelled as hex escapes, so a case shows exactly which
 * bytes the functions receive.
 */
#include "text/text.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(TextTest, DecodeRuneRejectsInvalidSequencesOneByteAtATime) {
  struct Case {
    std::string in;
    char32_t cp;
    size_t len;
  } cases[] = {
      {"A", 'A', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x80\xa8", 0x2028, 3},
      {"\xf0\x9f\x94\x91", 0x1F511, 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xc0\x80", 0xFFFD, 1},          // overlong
      {"\xed\xa0\x80", 0xFFFD, 1},      // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xe2\x80", 0xFFFD, 1},          // truncated
      {"\x80", 0xFFFD, 1},              // lone continuation
  };
  for (const auto& c : cases) {
    size_t n;
    EXPECT_EQ(decodeRune(c.in, &n), c.cp) << c.in;
    // Tells the two kinds of U+FFFD apart: the real character has length 3, a rejected sequence 1,
    // however many bytes it holds.
    EXPECT_EQ(n, c.len) << c.in;
  }
}

TEST(TextTest, TrimSpaceUsesUnicodeWhiteSpaceButNotTheByteOrderMark) {
  // U+001C stays because isSpace leaves it out, and a stray 0xFF stops the trimming from both
  // sides while the spaces around it go.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xc2\x85\xc2\xa0x\xe3\x80\x80", "x"},
      {"\xe2\x80\x8a"
       "x"
       "\xe2\x80\xa9",
       "x"},
      {"\xef\xbb\xbf# c", "\xef\xbb\xbf# c"},
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // U+200B is not white space
      {"\x0b\x0cx\x1c", "x\x1c"},
      {" \xff ", "\xff"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(TextTest, ToLowerMapsBeyondAscii) {
  EXPECT_EQ(toLower(".PEM"), ".pem");
  EXPECT_EQ(toLower(".Cer"), ".cer");
  EXPECT_EQ(toLower("\xc3\x89"), "\xc3\xa9");          // É -> é
  EXPECT_EQ(toLower(".\xe2\x84\xaa"), ".k");           // KELVIN SIGN -> k
  EXPECT_EQ(toLower("\xd0\x90\xff"), "\xd0\xb0\xff");  // А -> а, invalid kept
}

}  // namespace
}  // namespace text
