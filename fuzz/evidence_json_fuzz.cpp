// Arbitrary bytes through the evidence reader as the program reads a file
// (JSON or CSV by content). An accepted document must roll up into a CBOM
// that is well-formed JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "report_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static report::Reader reader;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.append(report::kReadPadding, '\0');
  report::Document doc;
  std::string err;
  if (report::readEvidence(&reader, std::string_view(bytes.data(), size), bytes.size(), &doc,
                           &err)) {
    fuzzcheck::checkAccepted(doc);
  } else {
    // A place and a fault, or the cause of a text that is not evidence; one line.
    fuzzcheck::check(err.starts_with("byte ") || err.starts_with("line ") ||
                     err.starts_with("not evidence of Korvanel Local Agent ("));
    fuzzcheck::check(err.find('\n') == std::string::npos);
  }
  return 0;
}
