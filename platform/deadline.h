// Deadlines: the time left for a wait call of the system, and running a
// blocking call that cannot be interrupted (name resolution) under a
// deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Milliseconds from now until deadline for a wait call of the system: the
// whole milliseconds left plus one, so that a wait for them never ends just
// before the deadline; 0 once it has come; at most 2^30 (a longer wait is
// taken in turns).
inline int msUntil(Deadline deadline, Clock::time_point now = Clock::now()) {
  if (deadline <= now) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
  return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

enum class CallResult { Done, TimedOut, NoThread };

// Runs work() on a new, detached thread and waits for it until deadline, so
// that when the deadline passes first the caller goes on without it; the
// worker then discards its own late result. Returns Done with its result in
// *out when it finished in time. Otherwise returns
// TimedOut at the deadline; the result, once it arrives, is handed to
// discard() on the worker thread, and nothing of the caller is touched.
// NoThread: no thread could be started, and work() did not run.
template <typename T>
CallResult callBefore(std::function<T()> work, std::function<void(T&)> discard, Deadline deadline,
                      T* out) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> result;
    bool abandoned = false;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, work = std::move(work), discard = std::move(discard)]() mutable {
      T value = work();
      std::unique_lock<std::mutex> lock(shared->mu);
      if (shared->abandoned) {
        lock.unlock();
        if (discard) discard(value);
        return;
      }
      shared->result.emplace(std::move(value));
      shared->cv.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return CallResult::NoThread;
  }
  std::unique_lock<std::mutex> lock(shared->mu);
  if (!shared->cv.wait_until(lock, deadline, [&] { return shared->result.has_value(); })) {
    shared->abandoned = true;
    return CallResult::TimedOut;
  }
  *out = std::move(*shared->result);
  return CallResult::Done;
}

}  // namespace platform
