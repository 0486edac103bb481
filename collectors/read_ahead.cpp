#include "collectors/read_ahead.h"

#include <utility>

namespace collectors {

ReadAheadFile& ReadAheadBatch::nextSlot() {
  if (used == files.size()) files.emplace_back();
  ReadAheadFile& slot = files[used];
  // A buffer that once held a large file does not keep its room: the
  // batches together keep at most a few MiB between files.
  if (slot.content.capacity() > kKeptRoom) std::string().swap(slot.content);
  return slot;
}

void ReadAheadBatch::commit() {
  bytes += files[used].content.size();
  ++used;
}

void ReadAheadBatch::clear() {
  used = 0;
  bytes = 0;
}

bool ReadAhead::put(ReadAheadBatch* batch) {
  std::unique_lock<std::mutex> lock(mu_);
  room_.wait(lock, [this] { return waiting_.size() < maxWaiting_ || stopped(); });
  if (stopped()) {
    batch->clear();
    return false;
  }
  waiting_.push_back(std::move(*batch));
  if (spare_.empty()) {
    *batch = ReadAheadBatch{};
  } else {
    *batch = std::move(spare_.back());
    spare_.pop_back();
  }
  batch->clear();
  lock.unlock();
  ready_.notify_one();
  return true;
}

void ReadAhead::finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
  }
  ready_.notify_one();
}

bool ReadAhead::take(ReadAheadBatch* batch) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!batch->files.empty()) {
    batch->clear();
    spare_.push_back(std::move(*batch));
  }
  *batch = ReadAheadBatch{};
  ready_.wait(lock, [this] { return !waiting_.empty() || finished_; });
  if (waiting_.empty()) return false;
  *batch = std::move(waiting_.front());
  waiting_.pop_front();
  lock.unlock();
  room_.notify_one();
  return true;
}

void ReadAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_.store(true, std::memory_order_relaxed);
  }
  room_.notify_one();
}

}  // namespace collectors
