// Lower-case hexadecimal text, the one encoder of the tree: fingerprints,
// DER written out in distinguished names, escapes in quoted and JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Appends the low `digits` hexadecimal digits of value (at most 16), most
// significant first; higher digits are dropped.
void appendHex(std::string* out, uint64_t value, int digits);

// Appends two digits per byte, the high nibble first.
void appendHexBytes(std::string* out, std::string_view bytes);

// The bytes as hexadecimal text, two digits per byte.
std::string hexBytes(std::string_view bytes);

}  // namespace text
