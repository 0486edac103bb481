#include <algorithm>
#include <bit>
#include <thread>

#include "platform/cpus.h"
#include "platform/win32_util.h"

namespace platform {

size_t usableCpus() {
  // The mask covers the process's processor group, which is all of a
  // machine of up to 64 processors; for a process whose threads span
  // several groups the system gives 0, and the machine's count is used.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<size_t>(std::popcount(static_cast<unsigned long long>(process)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace platform
