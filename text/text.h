// UTF-8 helpers shared by the writers and the collectors. Texts are byte
// strings holding UTF-8; invalid sequences are never rejected here, only
// classified.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the UTF-8 sequence at the start of s. On success returns the code
// point and sets *length to its byte count (1 to 4). For an empty s, a byte
// that does not start a valid, minimal, non-surrogate sequence, or a
// truncated sequence, returns kReplacementChar with *length 1 (0 for empty).
// A literal U+FFFD in the input decodes with *length 3.
char32_t decodeRune(std::string_view s, size_t* length);

// Appends the UTF-8 encoding of cp (U+FFFD for surrogates and values above
// U+10FFFF).
void appendUtf8(std::string* out, char32_t cp);

bool isValidUtf8(std::string_view s);

// Unicode White_Space: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isSpace(char32_t cp);

// Removes Unicode white space from both ends. Invalid UTF-8 is not space.
// A byte order mark (U+FEFF) is not space.
std::string_view trimSpace(std::string_view s);

// Lower-cases with Unicode simple case mapping, for file-extension tests.
// Invalid bytes are kept as they are.
std::string toLower(std::string_view s);

// Byte equality of short texts, inline and eight bytes at a time: cheaper
// than a library call where a hot loop holds each item against a few texts.
inline bool sameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return false;
  }
  for (; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace text
