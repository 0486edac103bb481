#include "certs/pem.h"

#include "certs/base64.h"

namespace certs {
namespace {

constexpr std::string_view kDashes = "-----";
constexpr size_t kBodyReserve = 2048;

bool isPemSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Splits off the next line, without its line feed and trailing white space.
std::string_view takeLine(std::string_view* text) {
  size_t end = text->find('\n');
  std::string_view line = text->substr(0, end);
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  while (!line.empty() && isPemSpace(line.back())) line.remove_suffix(1);
  return line;
}

// label = [ labelchar *( ["-" / SP] labelchar ) ], labelchar = %x21-2C / %x2E-7E
bool isValidLabel(std::string_view label) {
  bool afterSeparator = true;  // no separator first, none twice in a row
  for (char c : label) {
    if (c == '-' || c == ' ') {
      if (afterSeparator) return false;
      afterSeparator = true;
    } else if (c >= 0x21 && c <= 0x7e) {
      afterSeparator = false;
    } else {
      return false;
    }
  }
  return label.empty() || !afterSeparator;
}

// Matches "-----<kind> <label>-----" and sets *label.
bool parseBoundary(std::string_view line, std::string_view kind, std::string_view* label) {
  if (!line.starts_with(kDashes)) return false;
  line.remove_prefix(kDashes.size());
  if (!line.starts_with(kind)) return false;
  line.remove_prefix(kind.size());
  if (!line.starts_with(' ')) return false;
  line.remove_prefix(1);
  if (!line.ends_with(kDashes)) return false;
  line.remove_suffix(kDashes.size());
  if (!isValidLabel(line)) return false;
  *label = line;
  return true;
}

}  // namespace

bool readPemBlock(std::string_view* text, PemBlock* block) {
  bool open = false;
  std::string_view label;
  std::string body;
  while (!text->empty()) {
    std::string_view line = takeLine(text);
    std::string_view boundary;
    if (parseBoundary(line, "BEGIN", &boundary)) {
      // A BEGIN inside an open block abandons that block.
      open = true;
      label = boundary;
      body.clear();
      // Room for the Base64 of a typical certificate, without growing.
      body.reserve(kBodyReserve);
      continue;
    }
    if (!open) continue;
    if (parseBoundary(line, "END", &boundary)) {
      open = false;
      if (boundary != label) continue;
      std::string data;
      if (!decodeBase64(body, &data)) continue;
      block->label = std::string(label);
      block->data = std::move(data);
      return true;
    }
    // Lines of a body rarely hold white space: take them whole. Every
    // white-space byte is at most a blank, so that one comparison a byte
    // finds the lines that need a closer look.
    bool blank = false;
    for (char c : line) blank |= static_cast<unsigned char>(c) <= ' ';
    if (!blank) {
      body.append(line);
    } else {
      for (char c : line)
        if (!isPemSpace(c)) body.push_back(c);
    }
  }
  return false;
}

std::vector<PemBlock> readPemBlocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  PemBlock block;
  while (readPemBlock(&text, &block)) blocks.push_back(std::move(block));
  return blocks;
}

}  // namespace certs
