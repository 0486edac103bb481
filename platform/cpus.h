// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace platform {

// The processors the system lets this process run on: its CPU affinity
// (Linux: sched_getaffinity, which taskset and cgroup cpusets narrow;
// Windows: GetProcessAffinityMask), so that a process given 8 of 15 cores
// starts 8 threads, not 15. Where the system cannot say, the processors of
// the machine (std::thread::hardware_concurrency). Never 0.
size_t usableCpus();

}  // namespace platform
