// Targets files: arbitrary bytes through the line reader, the host:port
// splitter and the server-name rule. A target text must read back as the
// same endpoint when written as a line of its own, unless trimming or the
// comment rule changes what the line is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "collectors/targets.h"
#include "collectors/tls_probe.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  // Odd chunk sizes move line ends across buffer refills.
  size_t chunk = size > 0 ? 1 + data[0] % 61 : 1;
  collectors::LineReader reader([&](char* buf, size_t room, size_t* got, std::string*) {
    *got = std::min({room, chunk, in.size() - pos});
    std::memcpy(buf, in.data() + pos, *got);
    pos += *got;
    return true;
  });
  std::string_view line;
  while (reader.next(&line)) {
    if (line.size() >= collectors::kMaxTargetLine) __builtin_trap();
    collectors::Endpoint ep;
    if (collectors::parseTargetLine(line, &ep) != collectors::TargetLine::Endpoint) continue;
    if (ep.port == 0 || ep.host.empty()) __builtin_trap();
    // A bracketed host may begin or end with white space ("[\r]:4" gives the
    // target "\r:4"), which a targets line would lose to trimming.
    if (text::trimSpace(ep.target) != ep.target) continue;
    collectors::Endpoint again;
    collectors::TargetLine kind = collectors::parseTargetLine(ep.target, &again);
    // A bracketed host may begin with "#" ("[#]:8" gives the target "#:8"),
    // and a line that begins with "#" is a comment whatever follows.
    if (ep.target[0] == '#') {
      if (kind != collectors::TargetLine::Ignored) __builtin_trap();
      continue;
    }
    if (kind != collectors::TargetLine::Endpoint || again.host != ep.host ||
        again.port != ep.port || again.target != ep.target)
      __builtin_trap();
    std::string name = collectors::serverName(ep.target);
    if (name.size() > ep.target.size()) __builtin_trap();
  }
  return 0;
}
