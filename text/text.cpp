/*
 * Decodes, encodes, trims and lower-cases UTF-8 held in byte strings. decodeRune does the checking
 * for the rest: callers peel off one sequence at a time by the length it reports, which is at
 * least 1 for non-empty input, so their loops always move on. U+FFFD with length 1 marks a bad
 * byte, while U+FFFD with length 3 is a genuine character, so both values have to be tested
 * together.
 */
#include "text/text.h"

namespace text {

char32_t decodeRune(std::string_view s, size_t* length) {
  if (s.empty()) {
    *length = 0;
    return kReplacementChar;
  }
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  *length = 1;
  if (b0 < 0x80) return b0;
  size_t need;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 are left out because they could only begin two-byte forms of values below 0x80;
  // 0x80 to 0xBF are continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return kReplacementChar;
  }
  if (s.size() < need) return kReplacementChar;
  for (size_t i = 1; i < need; ++i) {
    unsigned char b = byte(i);
    if ((b & 0xC0) != 0x80) return kReplacementChar;
    // For E2 80 A8, cp goes from 0x2 to 0x80 to 0x2028.
    cp = (cp << 6) | (b & 0x3F);
  }
  // min catches overlong forms: E0 80 BC adds up to 0x3C, below 0x800. *length is still 1 here, so
  // a caller steps over the lead byte alone and judges the next bytes afresh.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacementChar;
  *length = need;
  return cp;
}

void appendUtf8(std::string* out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isValidUtf8(std::string_view s) {
  while (!s.empty()) {
    size_t n;
    char32_t cp = decodeRune(s, &n);
    if (cp == kReplacementChar && n == 1) return false;
    s.remove_prefix(n);
  }
  return true;
}

bool isSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Length of the UTF-8 sequence that ends at s.size(), or 1 if the last byte
// does not end a valid sequence.
size_t lastRuneLength(std::string_view s, char32_t* cp) {
  // s must not be empty, or the subtraction wraps round; trimSpace checks this before each call.
  size_t start = s.size() - 1;
  // Lets the scan step back at most three bytes, the most continuation bytes a sequence can have.
  size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t n;
  char32_t r = decodeRune(s.substr(start), &n);
  // The sequence has to reach the end exactly: in C3 A9 80 the scan stops at C3, which decodes to
  // two bytes of the three, so the stray 80 is reported alone.
  if (start + n == s.size() && !(r == kReplacementChar && n == 1)) {
    *cp = r;
    return n;
  }
  *cp = kReplacementChar;
  return 1;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t n;
    char32_t cp = decodeRune(s, &n);
    if (n == 1 && cp == kReplacementChar) break;
    if (!isSpace(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    char32_t cp;
    size_t n = lastRuneLength(s, &cp);
    if (!isSpace(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

namespace {

// Simple lower-case mapping for the scripts a file extension may plausibly be
// written in: Latin-1, Latin Extended-A, Greek and Cyrillic, plus a few
// special cases. Code points outside those ranges map to themselves.
char32_t lowerRune(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return 'i';  // İ lower-cases to i
    if (c == 0x178) return 0xFF;
    // In these two runs the upper-case letters are odd, so 0x139 becomes 0x13A; in the other pairs
    // of the block they are even, so 0x100 becomes 0x101.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x460 && c <= 0x4FF && !(c >= 0x482 && c <= 0x489)) {
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c + 1 : c;
    return (c & 1) ? c : c + 1;
  }
  if (c == 0x212A) return 'k';                    // KELVIN SIGN
  if (c == 0x212B) return 0xE5;                   // ANGSTROM SIGN
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;  // fullwidth A-Z
  return c;
}

}  // namespace

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    size_t n;
    char32_t cp = decodeRune(s, &n);
    if (cp == kReplacementChar && n == 1) {
      // Copied as it is; appendUtf8 would turn this one byte into the three of U+FFFD.
      out.push_back(s[0]);
    } else {
      appendUtf8(&out, lowerRune(cp));
    }
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace text
