// The parts of file reading that are not tied to a system.
#include "platform/read_file.h"

#include <algorithm>

namespace platform {
namespace {

// Enough for most certificate files in one read.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

bool readAllCapped(uint64_t size, size_t cap, const ReadOnce& read, std::string* data,
                   std::string* err) {
  // Read straight into *data, keeping what room it has.
  std::string& out = *data;
  size_t used = 0;
  size_t expected = static_cast<size_t>(std::min<uint64_t>(size, cap));
  // One byte past the reported size, so that the first read comes up short.
  out.resize(std::min(cap, (expected > 0 ? expected : kChunk - 1) + 1));
  while (used < cap) {
    if (used == out.size()) out.resize(std::min(cap, out.size() + std::max(out.size(), kChunk)));
    size_t want = out.size() - used;
    long long n = read(out.data() + used, want, err);
    if (n < 0) {
      out.clear();
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // A short read that reaches the reported size is the end of a regular
    // file, as it stood: no second read to hear it. (A size of 0 says
    // nothing: some file systems report it for files that hold text.)
    if (static_cast<size_t>(n) < want && expected > 0 && used >= expected) break;
  }
  out.resize(used);
  return true;
}

}  // namespace platform
