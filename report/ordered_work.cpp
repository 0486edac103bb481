#include "report/ordered_work.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace report {

size_t defaultThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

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
  std::condition_variable done;  // an item's work is done
  std::condition_variable room;  // an item was taken, freeing its slot
  size_t next = 0;               // the next item a worker picks
  size_t taken = 0;              // items taken so far
  std::vector<bool> ready(window, false);
  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mu);
    while (next < count) {
      size_t item = next++;
      // Its slot still holds item - window until that is taken.
      room.wait(lock, [&] { return item < taken + window; });
      lock.unlock();
      work(item, item % window);
      lock.lock();
      ready[item % window] = true;
      done.notify_all();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (size_t i = 0; i < count; ++i) {
    size_t slot = i % window;
    {
      std::unique_lock<std::mutex> lock(mu);
      done.wait(lock, [&] { return ready[slot]; });
    }
    take(i, slot);
    {
      std::lock_guard<std::mutex> lock(mu);
      ready[slot] = false;
      taken = i + 1;
    }
    room.notify_all();
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace report
