// What every CBOM a fuzz target writes must satisfy, whichever writer made
// it. Built without coverage instrumentation: the checks guide nothing.
#pragma once

#include <string_view>

namespace fuzzcheck {

// Names the file and line of a failed check and aborts.
[[noreturn]] void fail(const char* file, int line);

// Aborts unless ok, naming the file and line of the check.
inline void check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (!ok) [[unlikely]]
    fail(file, line);
}

// Aborts unless text is one line of JSON and a line feed, and a CBOM whose
// every date and time (the timestamp, each machine's scan time, each
// certificate's validity) is a real moment of the calendar, whose bom-refs
// are unique, whose every reference (dependencies, dependsOn,
// relatedCryptographicAssets, a suite's algorithms, compositions) names a
// component, whose dependency graph lists every component once, and whose
// machines are device components, one per name, that every occurrence and
// composition names and whose facts the metadata does not hold.
void checkCbom(std::string_view text);

}  // namespace fuzzcheck
