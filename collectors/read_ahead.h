// Handing the files a walk reads to a parser on another thread: in the
// order they were read, in batches (one hand-over for many files), with a
// bound on how many batches wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace collectors {

struct ReadAheadFile {
  std::string name;  // the file's base name
  std::string content;
};

// Files read and not yet parsed. Slots are reused, each keeping the room
// its buffer had, up to kKeptRoom.
struct ReadAheadBatch {
  static constexpr size_t kKeptRoom = 64 * 1024;

  std::vector<ReadAheadFile> files;
  size_t used = 0;   // files[0, used) hold files
  size_t bytes = 0;  // the size of their contents

  // files[used], to read the next file into; it counts once committed.
  ReadAheadFile& nextSlot();
  void commit();
  void clear();
};

class ReadAhead {
 public:
  // At most maxWaiting full batches wait for the parser at any time.
  explicit ReadAhead(size_t maxWaiting) : maxWaiting_(maxWaiting < 1 ? 1 : maxWaiting) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The reading side. Hands *batch over and leaves an empty one in its
  // place, waiting while maxWaiting batches wait. Returns false, dropping
  // the batch, once the parser has stopped.
  bool put(ReadAheadBatch* batch);
  // No batch follows.
  void finish();
  // Whether the parser has stopped; cheap enough to ask at every entry.
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

  // The parsing side. Gives *batch back for reuse and replaces it with the
  // next batch, waiting for one; false, with *batch empty, once finish()
  // was called and no batch is left.
  bool take(ReadAheadBatch* batch);
  // The parser wants no more: put() returns false from now on.
  void stop();

 private:
  std::mutex mu_;
  std::condition_variable ready_;  // a batch waits, or finish()
  std::condition_variable room_;   // fewer than maxWaiting wait, or stop()
  std::deque<ReadAheadBatch> waiting_;
  std::vector<ReadAheadBatch> spare_;
  size_t maxWaiting_;
  bool finished_ = false;
  std::atomic<bool> stopped_{false};
};

}  // namespace collectors
