// Test support: a limit on the size of the files this process writes, so
// that a write fails part-way as on a full disk.
#pragma once

#include <cstdint>

namespace platform {

// While it lives, writing a file past limit bytes fails with the system's
// "File too large" (POSIX: RLIMIT_FSIZE, its signal ignored). active() is
// false where the system offers no such limit (Windows).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(uint64_t limit);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
  uint64_t oldSoft_ = 0;
  bool oldIgnored_ = false;
};

}  // namespace platform
