// Work on a list of items spread over threads, with the results taken in
// the list's order on the calling thread: each item is worked on in a slot
// of its own (item i in slot i % window), so that at most window items are
// in flight, worked on or waiting to be taken, at any time.
#pragma once

#include <cstddef>
#include <functional>

namespace report {

// The threads to use when none are asked for: one per core the process
// may run on (under taskset or a cpuset, those it was given).
size_t defaultThreads();

// Calls work(item, slot) for each item in [0, count) on up to threads
// worker threads, and take(item, slot) for each on the calling thread, in
// item order, once its work is done; a slot is worked on again only after
// its item was taken. With threads 1 (or count 1) no thread is started:
// work and take alternate on the calling thread, item by item.
void runInOrder(size_t count, size_t threads, size_t window,
                const std::function<void(size_t item, size_t slot)>& work,
                const std::function<void(size_t item, size_t slot)>& take);

}  // namespace report
