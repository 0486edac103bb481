#include "text/json.h"

#include <cstdint>
#include <cstring>

#include "text/hex.h"
#include "text/text.h"

namespace text {
namespace {

// Whether any of eight bytes may need more than a copy: a control byte, a
// byte at or above 0x80, or one of " \ < > &. It may say yes for a byte
// that needs nothing (the byte-wise checks below decide), never no for one
// that does.
bool mayNeedEscape(uint64_t x) {
  constexpr uint64_t k01 = 0x0101010101010101ull;
  constexpr uint64_t k80 = 0x8080808080808080ull;
  auto zeroByte = [](uint64_t v) { return (v - k01) & ~v & k80; };
  uint64_t hit = (x & k80) | ((x - 0x20 * k01) & ~x & k80);
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) hit |= zeroByte(x ^ (k01 * c));
  return hit != 0;
}

}  // namespace

void appendJsonString(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  auto flush = [&] { out->append(s.substr(start, i - start)); };
  while (i < s.size()) {
    // Plain ASCII text, eight bytes at a time.
    if (i + 8 <= s.size()) {
      uint64_t x;
      std::memcpy(&x, s.data() + i, 8);
      if (!mayNeedEscape(x)) {
        i += 8;
        continue;
      }
    }
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      flush();
      switch (b) {
        case '"':
          *out += "\\\"";
          break;
        case '\\':
          *out += "\\\\";
          break;
        case '\b':
          *out += "\\b";
          break;
        case '\t':
          *out += "\\t";
          break;
        case '\n':
          *out += "\\n";
          break;
        case '\f':
          *out += "\\f";
          break;
        case '\r':
          *out += "\\r";
          break;
        default:
          *out += "\\u00";
          text::appendHex(out, b, 2);
      }
      start = ++i;
      continue;
    }
    size_t width;
    char32_t cp = text::decodeRune(s.substr(i), &width);
    if (cp == text::kReplacementChar && width == 1) {
      flush();
      *out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      flush();
      *out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      start = i + width;
    }
    i += width;
  }
  flush();
  out->push_back('"');
}

void appendJsonStringArray(std::string* out, const std::vector<std::string>& items) {
  out->push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out->push_back(',');
    appendJsonString(out, items[i]);
  }
  out->push_back(']');
}

}  // namespace text
