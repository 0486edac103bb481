// Test support: work done under a narrower CPU affinity than the test's.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// Calls fn where the system lets it run on only the first cpus of the
// processors this process may run on: on POSIX on a thread of its own whose
// affinity is narrowed (what a process started from it would inherit), on
// Windows on the calling thread with the process's mask narrowed and put
// back after. False with *err set where the affinity could not be narrowed
// (fn not called), or cpus is 0 or more than this process has.
[[nodiscard]] bool runWithCpus(size_t cpus, const std::function<void()>& fn, std::string* err);

}  // namespace platform
