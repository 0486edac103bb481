#include "report/ordered_work.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cpus.h"

namespace report {

size_t defaultThreads() { return platform::usableCpus(); }

void runInOrder(size_t count, size_t threads, size_t window,
                const std::function<void(size_t item, size_t slot)>& work,
                const std::function<void(size_t item, size_t slot)>& take) {
  window = std::max<size_t>(window, 1);
  threads = std::min(std::max<size_t>(threads, 1), count);
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) {
      work(i, i % window);
      take(i, i % window);
    }
    return;
  }
  std::mutex mu;
  // Per slot: its item is done (the caller waits), or it was taken (the
  // worker with the next item of the slot waits). Each side wakes the one
  // thread that waits for it, and only when one does, so that a hand-over
  // costs a lock and no system call while the window has room.
  struct Slot {
    std::condition_variable done, free;
    bool ready = false;
    bool callerWaits = false;
    size_t workersWaiting = 0;  // more than one only with fewer slots than threads
  };
  std::vector<Slot> slots(window);
  size_t next = 0;   // the next item a worker picks
  size_t taken = 0;  // items taken so far
  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mu);
    while (next < count) {
      size_t item = next++;
      Slot& s = slots[item % window];
      // The slot still holds item - window until that is taken.
      if (item >= taken + window) {
        ++s.workersWaiting;
        s.free.wait(lock, [&] { return item < taken + window; });
        --s.workersWaiting;
      }
      lock.unlock();
      work(item, item % window);
      lock.lock();
      s.ready = true;
      if (s.callerWaits) s.done.notify_one();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (size_t i = 0; i < count; ++i) {
    Slot& s = slots[i % window];
    {
      std::unique_lock<std::mutex> lock(mu);
      if (!s.ready) {
        s.callerWaits = true;
        s.done.wait(lock, [&] { return s.ready; });
        s.callerWaits = false;
      }
    }
    take(i, i % window);
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mu);
      s.ready = false;
      taken = i + 1;
      wake = s.workersWaiting > 0;
    }
    if (wake) s.free.notify_all();
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace report
