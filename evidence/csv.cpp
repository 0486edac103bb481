#include "evidence/csv.h"

#include "text/text.h"

namespace evidence {
namespace {

void handOver(BufferedWriter* w, std::string_view data) {
  std::string err;
  size_t taken = w->sink(data, &err);
  if (taken >= data.size()) return;
  w->failed = true;
  w->error = err.empty() ? "short write" : err;
}

void flushBuffer(BufferedWriter* w) {
  if (w->failed || w->buffer.empty()) return;
  handOver(w, w->buffer);
  w->buffer.clear();
}

}  // namespace

void bufferedWrite(BufferedWriter* w, std::string_view data) {
  while (!w->failed && data.size() > w->capacity - w->buffer.size()) {
    if (w->buffer.empty()) {
      // Larger than the whole buffer: no use copying it first.
      handOver(w, data);
      return;
    }
    size_t room = w->capacity - w->buffer.size();
    w->buffer.append(data.substr(0, room));
    data.remove_prefix(room);
    flushBuffer(w);
  }
  if (!w->failed) w->buffer.append(data);
}

bool flush(BufferedWriter* w, std::string* err) {
  flushBuffer(w);
  if (w->failed) {
    *err = w->error;
    return false;
  }
  return true;
}

bool fieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of("\n\r\",") != std::string_view::npos) return true;
  size_t width;
  return text::isSpace(text::decodeRune(field, &width));
}

void writeCsvRow(BufferedWriter* w, std::initializer_list<std::string_view> fields) {
  std::string row;
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) row.push_back(',');
    first = false;
    if (!fieldNeedsQuotes(field)) {
      row.append(field);
      continue;
    }
    row.push_back('"');
    for (char c : field) {
      if (c == '"') row.push_back('"');
      row.push_back(c);
    }
    row.push_back('"');
  }
  row.push_back('\n');
  bufferedWrite(w, row);
}

}  // namespace evidence
