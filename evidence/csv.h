// CSV rows with line feeds, written through a buffered writer that keeps
// the first error it meets.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace evidence {

// Takes bytes; returns how many it took. When that is fewer than offered it
// may set *err to a message.
using Sink = std::function<size_t(std::string_view data, std::string* err)>;

// Collects bytes and hands them to the sink in pieces of up to capacity
// bytes. The first failed or short hand-over is remembered: from then on
// nothing more goes to the sink.
struct BufferedWriter {
  Sink sink;
  size_t capacity = 4096;
  std::string buffer;
  bool failed = false;
  std::string error;  // the first error; "short write" when the sink gave none
};

void bufferedWrite(BufferedWriter* w, std::string_view data);

// Hands over what is buffered. Returns false with the first error the
// writer has met, now or before.
[[nodiscard]] bool flush(BufferedWriter* w, std::string* err);

// A field needs quotes when it is exactly \. , contains a line feed,
// carriage return, double quote or comma, or begins with Unicode white
// space. The empty field never does.
bool fieldNeedsQuotes(std::string_view field);

// Writes one row: fields separated by commas, quoted where needed with inner
// double quotes doubled, ended by a line feed. Other bytes, invalid UTF-8
// included, are written as they are.
void writeCsvRow(BufferedWriter* w, std::initializer_list<std::string_view> fields);

}  // namespace evidence
