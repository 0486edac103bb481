#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/cpus_testutil.h"

namespace platform {

bool runWithCpus(size_t cpus, const std::function<void()>& fn, std::string* err) {
  bool ok = false;
  // A thread of its own, so that the test's threads keep their processors.
  std::thread([&] {
    cpu_set_t mine, narrow;
    CPU_ZERO(&narrow);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) {
      *err = "sched_getaffinity: " + std::generic_category().message(errno);
      return;
    }
    size_t chosen = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && chosen < cpus; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) CPU_SET(cpu, &narrow), ++chosen;
    }
    if (cpus == 0 || chosen < cpus) {
      *err = "cannot narrow to " + std::to_string(cpus) + " processors";
      return;
    }
    if (::sched_setaffinity(0, sizeof narrow, &narrow) != 0) {
      *err = "sched_setaffinity: " + std::generic_category().message(errno);
      return;
    }
    fn();
    ok = true;
  }).join();
  return ok;
}

}  // namespace platform
