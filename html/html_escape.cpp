#include "html/html_escape.h"

#include "text/text.h"

namespace html {
namespace {

bool isControl(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

void appendHtmlText(std::string* out, std::string_view s) {
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  auto flush = [&] { out->append(s.substr(start, i - start)); };
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    const char* entity = nullptr;
    switch (b) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&#39;";
        break;
      default:
        break;
    }
    if (entity != nullptr) {
      flush();
      out->append(entity);
      start = ++i;
      continue;
    }
    size_t width = 1;
    char32_t cp = b < 0x80 ? b : text::decodeRune(s.substr(i), &width);
    bool invalid = cp == text::kReplacementChar && width == 1;
    if (invalid || isControl(cp)) {
      flush();
      text::appendUtf8(out, text::kReplacementChar);
      i += width;
      start = i;
      continue;
    }
    i += width;
  }
  flush();
}

std::string htmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendHtmlText(&out, s);
  return out;
}

std::string shortenText(std::string_view s, size_t max) {
  size_t offset = 0;
  size_t count = 0;
  while (offset < s.size() && count < max) {
    size_t width = 1;
    text::decodeRune(s.substr(offset), &width);
    offset += width;
    ++count;
  }
  if (offset >= s.size()) return std::string(s);
  // Room for the ellipsis: drop the last code point kept.
  size_t keep = 0;
  size_t kept = 0;
  while (kept + 1 < max) {
    size_t width = 1;
    text::decodeRune(s.substr(keep), &width);
    keep += width;
    ++kept;
  }
  std::string out(s.substr(0, keep));
  out += "\u2026";
  return out;
}

bool hasBidiControl(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t width = 1;
    char32_t cp =
        static_cast<unsigned char>(s[i]) < 0x80 ? s[i] : text::decodeRune(s.substr(i), &width);
    if (cp == 0x200E || cp == 0x200F || cp == 0x061C || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069))
      return true;
    i += width;
  }
  return false;
}

}  // namespace html
