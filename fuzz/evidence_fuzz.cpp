// Feeds arbitrary bytes to the evidence encoders and decodes what they
// wrote: the JSON string must come back as the input with every invalid
// UTF-8 byte replaced by U+FFFD, the CSV row must come back field by field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/quote.h"
#include "evidence/csv.h"
#include "text/json.h"
#include "text/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string replaceInvalid(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    size_t n;
    char32_t cp = text::decodeRune(s, &n);
    if (cp == text::kReplacementChar && n == 1) {
      text::appendUtf8(&out, cp);
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  std::abort();  // the encoder writes lower-case hex only
}

// Decodes a JSON string as the encoder writes it.
std::string decodeJsonString(std::string_view s) {
  check(s.size() >= 2 && s.front() == '"' && s.back() == '"');
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    check(c >= 0x20 && c != '"' && c != '<' && c != '>' && c != '&');
    if (c != '\\') {
      out.push_back(s[i]);
      continue;
    }
    check(++i < s.size());
    switch (s[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'b':
        out += '\b';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'u': {
        check(i + 4 < s.size());
        char32_t cp = 0;
        for (int k = 1; k <= 4; ++k) cp = cp * 16 + static_cast<char32_t>(hexValue(s[i + k]));
        i += 4;
        text::appendUtf8(&out, cp);
        break;
      }
      default:
        std::abort();
    }
  }
  check(out.find("\xe2\x80\xa8") == std::string::npos || s.find("\\u2028") != std::string::npos);
  return out;
}

// Splits one CSV row (ending in a line feed) into its fields.
std::vector<std::string> parseCsvRow(std::string_view s) {
  check(!s.empty() && s.back() == '\n');
  s.remove_suffix(1);
  std::vector<std::string> fields(1);
  size_t i = 0;
  while (i <= s.size()) {
    std::string& f = fields.back();
    if (i < s.size() && s[i] == '"') {
      for (++i;; ++i) {
        check(i < s.size());
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            f.push_back('"');
            ++i;
            continue;
          }
          ++i;
          break;
        }
        f.push_back(s[i]);
      }
    } else {
      while (i < s.size() && s[i] != ',') {
        check(s[i] != '"' && s[i] != '\n' && s[i] != '\r');
        f.push_back(s[i++]);
      }
    }
    if (i == s.size()) break;
    check(s[i] == ',');
    ++i;
    fields.emplace_back();
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string json;
  text::appendJsonString(&json, input);
  check(text::isValidUtf8(json));
  check(decodeJsonString(json) == replaceInvalid(input));

  check(text::isValidUtf8(cli::quote(input)));

  // Fields are the input cut at each 0xFF byte.
  std::vector<std::string> fields(1);
  for (char c : input) {
    if (c == '\xff') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  if (fields.size() > 7) fields.resize(7);
  std::string written;
  evidence::BufferedWriter w;
  w.capacity = 16;
  w.sink = [&](std::string_view d, std::string*) {
    written.append(d);
    return d.size();
  };
  std::vector<std::string_view> views(fields.begin(), fields.end());
  views.resize(7);
  evidence::writeCsvRow(&w, {views[0], views[1], views[2], views[3], views[4], views[5], views[6]});
  std::string err;
  check(evidence::flush(&w, &err));
  std::vector<std::string> back = parseCsvRow(written);
  check(back.size() == 7);
  for (size_t i = 0; i < 7; ++i) check(back[i] == views[i]);
  return 0;
}
