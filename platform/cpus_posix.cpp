#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/cpus.h"

namespace platform {
namespace {

size_t machineCpus() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

size_t usableCpus() {
#ifdef CPU_COUNT_S
  // A set of the kernel's size: a fixed cpu_set_t holds 1,024 processors,
  // and a kernel built for more refuses a smaller set with EINVAL.
  for (size_t cpus = std::max<size_t>(1024, machineCpus()); cpus <= (size_t(1) << 20); cpus *= 2) {
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    std::vector<unsigned long> set((bytes + sizeof(unsigned long) - 1) / sizeof(unsigned long));
    auto* mask = reinterpret_cast<cpu_set_t*>(set.data());
    if (::sched_getaffinity(0, bytes, mask) == 0) {
      const int count = CPU_COUNT_S(bytes, mask);
      return count > 0 ? static_cast<size_t>(count) : machineCpus();
    }
    if (errno != EINVAL) break;
  }
#endif
  return machineCpus();
}

}  // namespace platform
