// Arbitrary rows after the agent's CSV header through the CSV reader. An
// accepted table must roll up into a CBOM that is well-formed JSON, and an
// error must name a line of the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "report_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A first byte CR gives the header, and so the table, CR LF line ends.
  bool crlf = size > 0 && data[0] == '\r';
  std::string bytes = "service,protocol,suite,algorithm,source,fingerprint,evidence";
  bytes += crlf ? "\r\n" : "\n";
  bytes.append(reinterpret_cast<const char*>(data) + crlf, size - crlf);
  report::Document doc;
  std::string err;
  if (report::readEvidenceCsv(bytes, &doc, &err)) {
    fuzzcheck::checkAccepted(doc);
  } else {
    fuzzcheck::check(err.starts_with("line ") && err.find('\n') == std::string::npos);
    size_t lines = 1;
    for (char c : bytes) lines += c == '\n';
    fuzzcheck::check(std::stoul(err.substr(5)) <= lines);
  }
  return 0;
}
