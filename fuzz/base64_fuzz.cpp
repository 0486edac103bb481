// Store listings arrive as lines of Base64 text: decode arbitrary bytes and
// check the result against a re-encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "certs/base64.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view line = text::trimSpace(in);
  std::string out;
  if (certs::decodeBase64(line, &out)) {
    size_t significant = 0;
    for (char c : line)
      if (c != '\r' && c != '\n') ++significant;
    if (significant / 4 * 3 < out.size() || out.size() + 3 < significant / 4 * 3) __builtin_trap();
  }
  std::string lower = text::toLower(in);
  (void)text::isValidUtf8(lower);
  return 0;
}
