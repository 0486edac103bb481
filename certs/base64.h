// Strict standard-alphabet Base64 (RFC 4648 section 4).
#pragma once

#include <string>
#include <string_view>

namespace certs {

// Decodes the standard alphabet with mandatory "=" padding: after carriage
// returns and line feeds are dropped (wherever they stand), the text must be
// whole groups of four characters, "=" only as the last one or two of the
// last group (the bits it leaves unused are not looked at). Any other byte,
// a blank or a tab included, is a failure. Returns false on failure.
[[nodiscard]] bool decodeBase64(std::string_view in, std::string* out);

}  // namespace certs
