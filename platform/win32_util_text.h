// The text side of the Windows helpers: a system message made into one line
// without its insert sequences. Free of system calls, so that it is tested
// on every system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A message text of the system's message table (FormatMessage with its
// inserts ignored) as one line: each insert ("%1" to "%99", with or without
// a "!format!") is left out together with the blank before it, the other
// escapes become their characters ("%%" a percent sign, "%n" a line break,
// "%0" ends the text), line breaks become single blanks, and blanks and
// tabs at the end (and a blank left at the start) are removed. "error <code>" when nothing is left.
std::string oneLineMessage(std::string_view text, uint32_t code);

}  // namespace platform
