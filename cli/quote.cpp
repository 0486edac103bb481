#include "cli/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/hex.h"
#include "text/text.h"

namespace cli {
namespace {

struct Range {
  char32_t first, last;
};

constexpr Range kPrintable[] = {
#include "cli/printable_table.inc"
};

}  // namespace

bool isPrintable(char32_t cp) {
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), cp,
                             [](char32_t c, const Range& r) { return c < r.first; });
  if (it == std::begin(kPrintable)) return false;
  return cp <= std::prev(it)->last;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    size_t width;
    char32_t cp = text::decodeRune(s, &width);
    if (cp == text::kReplacementChar && width == 1) {
      out += "\\x";
      text::appendHex(&out, static_cast<unsigned char>(s[0]), 2);
    } else if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (isPrintable(cp)) {
      out.append(s.substr(0, width));
    } else {
      switch (cp) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            text::appendHex(&out, cp, 2);
          } else if (cp < 0x10000) {
            out += "\\u";
            text::appendHex(&out, cp, 4);
          } else {
            out += "\\U";
            text::appendHex(&out, cp, 8);
          }
      }
    }
    s.remove_prefix(width);
  }
  out.push_back('"');
  return out;
}

}  // namespace cli
