#include "certs/pem.h"

#include "certs/base64.h"

namespace certs {
namespace {

constexpr std::string_view kDashes = "-----";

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

// Appends the bytes of text that are not white space.
void appendWithoutSpace(std::string* out, std::string_view text) {
  for (char c : text)
    if (!isPemSpace(c)) out->push_back(c);
}

// Splits off the lines up to the next one that starts with "-----", the
// only lines that can be boundaries. text starts at the beginning of a line.
// A body holds no "-", so one search usually finds the END line.
std::string_view takeBodyLines(std::string_view* text) {
  size_t pos = 0;
  while ((pos = text->find('-', pos)) != std::string_view::npos) {
    if ((pos == 0 || (*text)[pos - 1] == '\n') && text->substr(pos).starts_with(kDashes)) break;
    ++pos;
  }
  if (pos == std::string_view::npos) pos = text->size();
  std::string_view lines = text->substr(0, pos);
  text->remove_prefix(pos);
  return lines;
}

}  // namespace

// The lines after a BEGIN line up to the next line that starts with "-----"
// are body lines. They are decoded where they lie first: decodeBase64 passes
// over line breaks itself, and any other white space makes it fail, in which
// case they are decoded again without their white space.
bool readPemBlock(std::string_view* text, PemBlock* block) {
  // Text without a BEGIN line, such as a DER file, is passed over whole.
  if (text->find("-----BEGIN ") == std::string_view::npos) {
    text->remove_prefix(text->size());
    return false;
  }
  bool open = false;
  std::string_view label;
  std::string_view lines;  // the body while it is these lines alone
  bool inPlace = false;
  std::string body;
  while (!text->empty()) {
    std::string_view line = takeLine(text);
    std::string_view boundary;
    if (parseBoundary(line, "BEGIN", &boundary)) {
      // A BEGIN inside an open block abandons that block.
      open = true;
      label = boundary;
      body.clear();
      lines = takeBodyLines(text);
      inPlace = true;
      continue;
    }
    if (!open) continue;
    if (parseBoundary(line, "END", &boundary)) {
      open = false;
      if (boundary != label) continue;
      // Decoded into the block's own buffer, which keeps its room from
      // one block to the next.
      bool decoded = false;
      if (inPlace) {
        decoded = decodeBase64(lines, &block->data);
        if (!decoded) appendWithoutSpace(&body, lines);
      }
      if (!decoded && !decodeBase64(body, &block->data)) continue;
      block->label.assign(label);
      return true;
    }
    // A line that starts with "-----" but is no boundary belongs to the
    // body, and so do the lines after it, up to the next such line.
    if (inPlace) {
      appendWithoutSpace(&body, lines);
      inPlace = false;
    }
    appendWithoutSpace(&body, line);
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
