#include "cli/quote.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(QuoteTest, EscapesWhatCannotBePrinted) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"no", R"("no")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"'/ ~", R"("'/ ~")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x1f\x7f", 4), R"("\x00\x1b\x1f\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // é
      {"\xf0\x9f\x94\x91", "\"\xf0\x9f\x94\x91\""},  // U+1F511, a symbol
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // a real U+FFFD prints
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},               // format character
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},               // byte order mark
      {"\xcd\xb8", R"("\u0378")"},                   // unassigned
      {"\xee\x80\x80", R"("\ue000")"},               // private use
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},       // private use, plane 15
      {"\xff", R"("\xff")"},                         // invalid byte
      {"a\xe2\x80z", R"("a\xe2\x80z")"},             // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},                 // overlong "/"
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(QuoteTest, PrintableTableEdges) {
  struct Case {
    char32_t cp;
    bool printable;
  } cases[] = {
      {0x1F, false},   {0x20, true},      {0x7E, true},      {0x7F, false},  {0xA0, false},
      {0xA1, true},    {0xAD, false},     {0x3000, false},   {0x4E2D, true}, {0xFFFD, true},
      {0xFFFF, false}, {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isPrintable(c.cp), c.printable) << std::hex << static_cast<uint32_t>(c.cp);
}

}  // namespace
}  // namespace cli
