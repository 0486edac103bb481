#include "platform/win32_util_text.h"

namespace platform {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends a blank, unless the line is empty or already ends in one.
void appendBlank(std::string* line) {
  if (!line->empty() && line->back() != ' ') line->push_back(' ');
}

}  // namespace

std::string oneLineMessage(std::string_view text, uint32_t code) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      appendBlank(&line);
      continue;
    }
    if (c != '%' || i + 1 == text.size()) {
      line.push_back(c);
      continue;
    }
    char next = text[i + 1];
    if (next == '0') break;
    if (isDigit(next)) {
      // An insert: up to two digits, then perhaps a printf format in
      // exclamation marks. The blank before it goes with it.
      size_t j = i + 2;
      if (j < text.size() && isDigit(text[j])) ++j;
      if (j < text.size() && text[j] == '!') {
        size_t close = text.find('!', j + 1);
        if (close != std::string_view::npos) j = close + 1;
      }
      if (!line.empty() && line.back() == ' ') line.pop_back();
      i = j - 1;
      continue;
    }
    if (next == 'n' || next == 'r' || next == 't' || next == 'b') {
      appendBlank(&line);
    } else {
      line.push_back(next);  // "%%", "%.", "%!" and the like: the character
    }
    ++i;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (!line.empty() && line.front() == ' ') line.erase(0, 1);
  if (line.empty()) line = "error " + std::to_string(code);
  return line;
}

}  // namespace platform
