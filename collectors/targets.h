// Reading the targets file: lines, host:port splitting, port numbers and
// IP literals.
// Everything here is free of network and file-system calls; the file's bytes
// arrive through a read function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/evidence_text.h"

namespace collectors {

// The longest line the reader takes, its line feed included. A last line
// without a line feed may be one byte shorter.
inline constexpr size_t kMaxTargetLine = inventory::kMaxTargetBytes + 1;

// Splits a byte stream into lines ended by a line feed, dropping one
// carriage return before it. A last line without a line feed is still a
// line; a stream that ends with a line feed has no empty line after it.
// Memory is one buffer of kMaxTargetLine bytes.
struct LineReader {
  // Reads up to size bytes into buf; *got 0 means the end of the stream.
  using ReadFn = std::function<bool(char* buf, size_t size, size_t* got, std::string* err)>;

  explicit LineReader(ReadFn read);

  // Sets *line to the next line, valid until the next call. Returns false at
  // the end of the stream or on an error; err() is empty only at the end.
  // A line that does not fit the buffer is an error, and so is a failed read.
  [[nodiscard]] bool next(std::string_view* line);
  const std::string& err() const { return error_; }

 private:
  ReadFn read_;
  std::vector<char> buf_;
  size_t start_ = 0, end_ = 0;
  bool eof_ = false;
  std::string error_;
};

// Splits "host:port" at the last colon. A host in square brackets may hold
// colons, and the closing bracket must stand directly before that colon; a
// host outside brackets may not hold a colon, and any other "[" or "]" is
// refused. The port may be empty; the host may be empty too (callers refuse
// that).
[[nodiscard]] bool splitHostPort(std::string_view line, std::string* host, std::string* port);

// An optional "+" or "-" and decimal digits only, with a value from 1 to
// 65535. Leading zeros are allowed.
[[nodiscard]] bool parsePort(std::string_view text, uint16_t* port);

// host ":" port, or "[" host "]:" port when the host holds a colon. The port
// is kept as written.
std::string targetText(std::string_view host, std::string_view portText);

// An IPv4 address in dotted-decimal form (four parts, no leading zeros) or
// an IPv6 address in text form, without brackets or zone.
bool isIpLiteral(std::string_view host);

struct Endpoint {
  std::string host;    // without brackets
  std::string target;  // the target text
  uint16_t port = 0;
};

enum class TargetLine { Ignored, Endpoint, InvalidHostPort, InvalidPort };

// Classifies one line of the targets file after trimming Unicode white
// space: empty and "#" lines are ignored, the rest are endpoints, valid or
// not. Fills *endpoint for TargetLine::Endpoint.
TargetLine parseTargetLine(std::string_view line, Endpoint* endpoint);

}  // namespace collectors
