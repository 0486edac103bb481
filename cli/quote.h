// Double-quoted, escaped rendering of a byte string for messages.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// True for code points in the general categories L, M, N, P and S, and for
// U+0020: those are written as they are inside quote().
bool isPrintable(char32_t cp);

// Returns s between double quotes. A double quote or backslash gets a
// backslash before it; printable characters are kept; \a \b \f \n \r \t \v
// are written as such; other control bytes and every byte that is not part
// of valid UTF-8 become \xNN; other unprintable characters become \uNNNN or
// \UNNNNNNNN. Hexadecimal digits are lower case.
std::string quote(std::string_view s);

}  // namespace cli
