#include "html/html_escape.h"

#include <array>
#include <cstdint>

#include "text/text.h"

namespace html {
namespace {

// What the escaper does with each byte: most are copied as they are, in
// runs; the five that could make markup become references; the C0
// controls become U+FFFD; a byte from 0x80 up starts a sequence that is
// decoded to see whether it is valid and not a C1 control.
enum ByteKind : uint8_t { kKeep, kReference, kControl, kSequence };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (size_t b = 0; b < 256; ++b) {
    if (b >= 0x80) {
      kinds[b] = kSequence;
    } else if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) {
      kinds[b] = kControl;
    } else if (b == '&' || b == '<' || b == '>' || b == '"' || b == '\'') {
      kinds[b] = kReference;
    } else {
      kinds[b] = kKeep;
    }
  }
  return kinds;
}();

std::string_view referenceOf(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      return "&#39;";
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Whether the code point from a sequence of two or more bytes is kept:
// the C1 controls U+0080 to U+009F are not.
bool keptSequence(char32_t cp, size_t width) {
  const bool invalid = cp == text::kReplacementChar && width == 1;
  return !invalid && !(cp >= 0x80 && cp <= 0x9F);
}

}  // namespace

void appendHtmlText(std::string* out, std::string_view s) {
  const char* const p = s.data();
  const size_t n = s.size();
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(p[i]);
    switch (kByteKinds[b]) {
      case kKeep:
        ++i;
        continue;
      case kSequence: {
        size_t width = 1;
        const char32_t cp = text::decodeRune(s.substr(i), &width);
        if (keptSequence(cp, width)) {
          i += width;
          continue;
        }
        out->append(p + start, i - start);
        out->append(kReplacement);
        i += width;
        start = i;
        continue;
      }
      case kReference:
        out->append(p + start, i - start);
        out->append(referenceOf(p[i]));
        break;
      case kControl:
        out->append(p + start, i - start);
        out->append(kReplacement);
        break;
    }
    start = ++i;
  }
  out->append(p + start, n - start);
}

std::string htmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendHtmlText(&out, s);
  return out;
}

std::string_view shortenedPart(std::string_view s, size_t max, bool* shortened) {
  size_t offset = 0;  // after count code points
  size_t count = 0;
  size_t keep = 0;  // after max - 1 code points, where the ellipsis goes
  while (offset < s.size() && count < max) {
    if (count + 1 == max) keep = offset;
    size_t width = 1;
    text::decodeRune(s.substr(offset), &width);
    offset += width;
    ++count;
  }
  *shortened = offset < s.size();
  return *shortened ? s.substr(0, keep) : s;
}

std::string shortenText(std::string_view s, size_t max) {
  bool shortened = false;
  std::string out(shortenedPart(s, max, &shortened));
  if (shortened) out += "\u2026";
  return out;
}

bool hasBidiControl(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Every direction control starts with the byte 0xD8 (U+061C) or 0xE2
    // (the others), which never continues a sequence: other bytes are
    // passed over one at a time.
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b != 0xD8 && b != 0xE2) {
      ++i;
      continue;
    }
    size_t width = 1;
    char32_t cp = text::decodeRune(s.substr(i), &width);
    if (cp == 0x200E || cp == 0x200F || cp == 0x061C || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069))
      return true;
    i += width;
  }
  return false;
}

}  // namespace html
