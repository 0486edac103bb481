// JSON string encoding that is safe to embed in HTML and keeps invalid
// UTF-8 from reaching the output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace evidence {

// Appends s as a JSON string: between double quotes, with \" \\ \b \t \n \f
// \r, \u00xx (lower-case hex) for the other control bytes, \u003c \u003e
// \u0026 for < > &, \u2028 and \u2029 for the line and paragraph
// separators, and \ufffd for each byte that is not part of valid UTF-8.
// Everything else, DEL and valid non-ASCII included, is kept as it is.
void appendJsonString(std::string* out, std::string_view s);

// Appends ["a","b",...].
void appendJsonStringArray(std::string* out, const std::vector<std::string>& items);

}  // namespace evidence
