#include <signal.h>
#include <sys/resource.h>

#include "platform/file_testutil.h"

namespace platform {

ScopedFileSizeLimit::ScopedFileSizeLimit(uint64_t limit) {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_FSIZE, &rl) != 0) return;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < limit) return;
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ignored, the signal turns into the write error EFBIG.
  if (::sigaction(SIGXFSZ, &ignore, &old) != 0) return;
  oldIgnored_ = old.sa_handler == SIG_IGN;
  oldSoft_ = rl.rlim_cur;
  rl.rlim_cur = limit;
  active_ = ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  if (!active_) return;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_FSIZE, &rl) == 0) {
    rl.rlim_cur = oldSoft_;
    ::setrlimit(RLIMIT_FSIZE, &rl);
  }
  struct sigaction restore = {};
  restore.sa_handler = oldIgnored_ ? SIG_IGN : SIG_DFL;
  sigemptyset(&restore.sa_mask);
  ::sigaction(SIGXFSZ, &restore, nullptr);
}

}  // namespace platform
