/*
 * Feeds oneLineMessage raw message texts, with their inserts, escapes and line breaks, and
 * compares the single line that comes out.
 */
#include "platform/win32_util_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(OneLineMessage, Forms) {
  struct Case {
    const char* what;
    std::string text, want;
  } cases[] = {
      {"plain", "The system cannot find the file specified.\r\n",
       "The system cannot find the file specified."},
      {"several lines", "First line.\r\nSecond line.\r\n\r\n", "First line. Second line."},
      {"insert before a full stop", "Bad EXE format for %1.\r\n", "Bad EXE format for."},
      {"insert at the start", "%1 is not a valid Win32 application.\r\n",
       "is not a valid Win32 application."},
      {"inserts inside", "The %1 application cannot be run in %2 mode.",
       "The application cannot be run in mode."},
      {"two-digit insert", "Value %12 here", "Value here"},
      {"insert with a format", "Code %1!lu! returned.", "Code returned."},
      {"escapes", "100%% done%nnext%0 ignored", "100% done next"},
      {"a lone percent sign at the end", "half %", "half %"},
      {"trailing blanks and tabs", "text \t ", "text"},
      {"only an insert", "%1\r\n", "error 193"},
      {"nothing", "", "error 193"},
  };
  // The code 193 shows up only in rows where no text is left. In "Value %12 here" the blank before
  // the insert goes and the one after it stays, giving "Value here"; in the escapes row %n turns
  // into one blank and %0 cuts off the rest.
  for (const Case& c : cases) {
    EXPECT_EQ(oneLineMessage(c.text, 193), c.want) << c.what;
  }
}

}  // namespace
}  // namespace platform
