#include "html_check.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cbom_check.h"
#include "html/html.h"

namespace fuzzcheck {
namespace {

// The elements the writer makes, HTML and inline SVG; the void ones, which
// have no end tag, first.
constexpr std::string_view kElements[] = {
    "meta",       "br",     "html",    "head",    "title",  "style",   "body",    "header",
    "main",       "footer", "section", "nav",     "h1",     "h2",      "h3",      "p",
    "ul",         "ol",     "li",      "dl",      "dt",     "dd",      "div",     "span",
    "bdi",        "strong", "em",      "small",   "code",   "abbr",    "time",    "figure",
    "figcaption", "table",  "caption", "thead",   "tbody",  "tfoot",   "tr",      "th",
    "td",         "a",      "svg",     "g",       "rect",   "line",    "path",    "text",
    "tspan",      "desc",   "defs",    "pattern", "circle", "details", "summary",
};
constexpr size_t kVoidElements = 2;

constexpr std::string_view kAttributes[] = {
    "lang",
    "charset",
    "http-equiv",
    "content",
    "name",
    "class",
    "id",
    "href",
    "scope",
    "colspan",
    "rowspan",
    "role",
    "aria-label",
    "aria-labelledby",
    "aria-describedby",
    "aria-hidden",
    "data-figure",
    "data-chart",
    "data-count",
    "data-label",
    "preserveAspectRatio",
    "data-more",
    "data-more-of",
    "datetime",
    "title",
    "xmlns",
    "viewBox",
    "width",
    "height",
    "x",
    "y",
    "x1",
    "y1",
    "x2",
    "y2",
    "cx",
    "cy",
    "r",
    "d",
    "fill",
    "stroke",
    "stroke-width",
    "stroke-dasharray",
    "text-anchor",
    "dominant-baseline",
    "font-size",
    "font-weight",
    "patternUnits",
    "patternTransform",
    "transform",
    "focusable",
    "tabindex",
    "unicode-bidi",
};
constexpr size_t kElementCount = sizeof kElements / sizeof kElements[0];
constexpr size_t kAttributeCount = sizeof kAttributes / sizeof kAttributes[0];

// Byte by byte: memcmp would be seen by the fuzzer's comparison hooks,
// which slow every call down and steer nothing here.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && same(std::string_view(s.data(), prefix.size()), prefix);
}

// A set of names found by a hash of their length and first and last
// characters, in a table of open addressing: a document holds thousands of
// names, and looking each up among a hundred was most of the check's time.
template <size_t N>
class NameIndex {
 public:
  explicit NameIndex(const std::string_view (&names)[N]) : names_(names) {
    for (size_t i = 0; i < N; ++i) {
      size_t slot = hash(names[i]);
      while (slots_[slot] != 0) slot = (slot + 1) % kSlots;
      slots_[slot] = static_cast<uint8_t>(i + 1);
    }
  }

  // The name's place in the list; aborts for a name not in it.
  size_t indexOf(std::string_view name) const {
    if (!name.empty()) {
      for (size_t slot = hash(name); slots_[slot] != 0; slot = (slot + 1) % kSlots) {
        const size_t i = slots_[slot] - 1u;
        if (same(names_[i], name)) return i;
      }
    }
    std::fprintf(stderr, "not a name the HTML writer uses: \"%.*s\"\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }

 private:
  static constexpr size_t kSlots = 256;
  static_assert(N < kSlots / 2, "the table stays at most half full");

  static size_t hash(std::string_view name) {
    if (name.empty()) return 0;
    const size_t first = static_cast<unsigned char>(name.front());
    const size_t last = static_cast<unsigned char>(name.back());
    return (name.size() * 37 + first * 11 + last * 3) % kSlots;
  }

  const std::string_view (&names_)[N];
  uint8_t slots_[kSlots] = {};
};

size_t elementIndex(std::string_view name) {
  static const NameIndex<kElementCount> index(kElements);
  return index.indexOf(name);
}

size_t attributeIndex(std::string_view name) {
  static const NameIndex<kAttributeCount> index(kAttributes);
  return index.indexOf(name);
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == ':';
}

// Valid UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool isUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || s.size() - i < n) return false;
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

// The bytes the text scan stops at.
constexpr std::array<bool, 256> kMarkupBytes = [] {
  std::array<bool, 256> bytes{};
  bytes['<'] = bytes['>'] = bytes['&'] = bytes['"'] = true;
  return bytes;
}();

// Text or an attribute value from pos up to the first stop ('<' after
// text, '"' after a value), or to the end: no markup characters, and "&"
// only as one of the escaper's references. Returns where it stopped. (No
// reference holds a stop, so one that matches ends before it.)
size_t scanText(std::string_view html, size_t pos, char stop) {
  const char* const begin = html.data();
  const char* const end = begin + html.size();
  const char* p = begin + pos;
  for (; p < end; ++p) {
    if (!kMarkupBytes[static_cast<unsigned char>(*p)]) continue;
    if (*p == stop) break;
    if (*p == '"') continue;  // a quote is harmless in text
    check(*p == '&');
    std::string_view ref(p, static_cast<size_t>(end - p));
    check(startsWith(ref, "&amp;") || startsWith(ref, "&lt;") || startsWith(ref, "&gt;") ||
          startsWith(ref, "&quot;") || startsWith(ref, "&#39;"));
  }
  return static_cast<size_t>(p - begin);
}

}  // namespace

HtmlShape checkHtml(std::string_view html) {
  static const size_t kTd = elementIndex("td"), kBdi = elementIndex("bdi"),
                      kStyle = elementIndex("style"), kSummary = elementIndex("summary"),
                      kTspan = elementIndex("tspan"),
                      kUnicodeBidi = kElementCount + attributeIndex("unicode-bidi"),
                      kClass = kElementCount + attributeIndex("class"),
                      kHref = kElementCount + attributeIndex("href");
  // The text from pos on, and the text between two places, without the
  // bounds checks of substr: every place below is inside the document.
  auto rest = [&html](size_t pos) {
    return std::string_view(html.data() + pos, html.size() - pos);
  };
  auto between = [&html](size_t from, size_t to) {
    return std::string_view(html.data() + from, to - from);
  };
  check(isUtf8(html));
  HtmlShape shape(kElementCount + kAttributeCount, 0);
  constexpr std::string_view kDoctype = "<!DOCTYPE html>\n";
  check(startsWith(html, kDoctype));
  size_t pos = kDoctype.size();
  std::vector<size_t> open;
  open.reserve(32);  // deeper than the writer nests
  while (pos < html.size()) {
    const size_t lt = scanText(html, pos, '<');
    if (lt == html.size()) break;
    pos = lt + 1;
    bool closing = pos < html.size() && html[pos] == '/';
    if (closing) ++pos;
    size_t start = pos;
    while (pos < html.size() && isNameChar(html[pos])) ++pos;
    size_t element = elementIndex(between(start, pos));
    if (closing) {
      check(pos < html.size() && html[pos] == '>');
      check(!open.empty() && open.back() == element);
      open.pop_back();
      ++pos;
      if (element == kBdi && (open.empty() || open.back() != kSummary))
        check(startsWith(rest(pos), "</td>"));
      continue;
    }
    // A <bdi> comes only first in a cell flagged "bidi" (below), or first
    // in a <summary>, which isolates its text whatever it holds.
    if (element == kBdi) {
      check(!open.empty() && open.back() == kSummary && same(between(lt - 9, lt), "<summary>"));
    }
    ++shape[element];
    bool selfClosed = false, bidiCell = false;
    while (true) {
      check(pos < html.size());
      if (html[pos] == '>') {
        ++pos;
        break;
      }
      if (startsWith(rest(pos), "/>")) {
        selfClosed = true;
        pos += 2;
        break;
      }
      check(html[pos] == ' ');
      start = ++pos;
      while (pos < html.size() && isNameChar(html[pos])) ++pos;
      std::string_view name = between(start, pos);
      check(!startsWith(name, "on"));
      size_t attribute = kElementCount + attributeIndex(name);
      check(startsWith(rest(pos), "=\""));
      pos += 2;
      const size_t end = scanText(html, pos, '"');
      check(end < html.size());
      std::string_view value = between(pos, end);
      // A cell of text with direction controls is flagged "bidi" and isolates
      // its text in a <bdi>; the shape leaves both out, so that it compares
      // with a cell of the same text without them.
      if (element == kTd && attribute == kClass &&
          (same(value, "bidi") || startsWith(value, "bidi "))) {
        bidiCell = true;
        if (same(value, "bidi")) --shape[attribute];
      }
      // A chart label with direction controls is isolated in a
      // <tspan unicode-bidi="isolate">, left out of the shape as above.
      if (attribute == kUnicodeBidi) {
        check(element == kTspan && same(value, "isolate"));
        --shape[element];
        --shape[attribute];
      }
      ++shape[attribute];
      if (attribute == kHref) check(startsWith(value, "#"));
      pos = end + 1;
    }
    if (element == kStyle) {
      // The one style sheet, exactly, which the policy allows by its hash.
      std::string_view sheet = html::kHtmlStyle;
      check(startsWith(rest(pos), sheet));
      pos += sheet.size();
      check(startsWith(rest(pos), "</style>"));
      pos += std::strlen("</style>");
      continue;
    }
    if (!selfClosed && element >= kVoidElements) open.push_back(element);
    if (bidiCell) {
      check(startsWith(rest(pos), "<bdi>"));
      pos += 5;
      open.push_back(kBdi);
    }
  }
  check(open.empty());
  return shape;
}

}  // namespace fuzzcheck
