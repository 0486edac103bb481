#include "collectors/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace collectors {
namespace {

// Fills *batch with files named from next on.
void fill(ReadAheadBatch* batch, int files, int* next, size_t size = 10) {
  for (int i = 0; i < files; ++i) {
    ReadAheadFile& slot = batch->nextSlot();
    slot.name = std::to_string((*next)++);
    slot.content.assign(size, 'x');
    batch->commit();
  }
}

TEST(ReadAhead, HandsEveryFileOverInOrderWhateverThePace) {
  for (bool slowParser : {false, true}) {
    SCOPED_TRACE(slowParser ? "slow parser" : "slow reader");
    ReadAhead queue(2);
    std::thread reader([&queue, slowParser] {
      ReadAheadBatch batch;
      int next = 0;
      for (int b = 0; b < 40; ++b) {
        fill(&batch, 1 + b % 7, &next);
        if (!slowParser) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!queue.put(&batch)) return;
        // What is handed back is empty, whatever room it keeps.
        if (batch.used != 0 || batch.bytes != 0) return;
      }
      queue.finish();
    });
    std::vector<std::string> names;
    ReadAheadBatch taken;
    while (queue.take(&taken)) {
      if (slowParser) std::this_thread::sleep_for(std::chrono::microseconds(200));
      EXPECT_EQ(taken.bytes, taken.used * 10);
      for (size_t i = 0; i < taken.used; ++i) names.push_back(taken.files[i].name);
    }
    reader.join();
    EXPECT_EQ(taken.used, 0u);
    std::vector<std::string> want;
    for (int b = 0, next = 0; b < 40; ++b) {
      for (int i = 0; i < 1 + b % 7; ++i) want.push_back(std::to_string(next++));
    }
    EXPECT_EQ(names, want);
  }
}

// Waits (up to a minute) until count reaches want.
bool reaches(const std::atomic<int>& count, int want) {
  for (int i = 0; i < 60000 && count.load() < want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return count.load() >= want;
}

TEST(ReadAhead, ReaderWaitsWhileTheBatchesAllowedWait) {
  ReadAhead queue(2);
  std::atomic<int> handed{0};
  std::thread reader([&] {
    ReadAheadBatch batch;
    int next = 0;
    for (int b = 0; b < 3; ++b) {
      fill(&batch, 1, &next);
      if (queue.put(&batch)) ++handed;
    }
    queue.finish();
  });
  ASSERT_TRUE(reaches(handed, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handed.load(), 2);  // the third waits for room
  ReadAheadBatch taken;
  int files = 0;
  while (queue.take(&taken)) files += static_cast<int>(taken.used);
  reader.join();
  EXPECT_EQ(handed.load(), 3);
  EXPECT_EQ(files, 3);
}

TEST(ReadAhead, StopReleasesAWaitingReaderAndRefusesWhatFollows) {
  ReadAhead queue(1);
  std::atomic<int> handed{0};
  std::atomic<int> refused{0};
  std::thread reader([&] {
    ReadAheadBatch batch;
    int next = 0;
    for (int b = 0; b < 4; ++b) {
      fill(&batch, 1, &next);
      if (queue.put(&batch)) {
        ++handed;
      } else {
        ++refused;
        EXPECT_EQ(batch.used, 0u);  // dropped
      }
    }
    EXPECT_TRUE(queue.stopped());
    queue.finish();
  });
  // The first batch waits; the reader then waits to hand over the second.
  ASSERT_TRUE(reaches(handed, 1));
  EXPECT_FALSE(queue.stopped());
  queue.stop();
  reader.join();
  EXPECT_EQ(handed.load(), 1);
  EXPECT_EQ(refused.load(), 3);
}

TEST(ReadAhead, NothingHandedOverEndsAtOnce) {
  ReadAhead queue(2);
  queue.finish();
  ReadAheadBatch taken;
  EXPECT_FALSE(queue.take(&taken));
  EXPECT_EQ(taken.used, 0u);
}

TEST(ReadAheadBatch, SlotsKeepSmallBuffersAndGiveUpLargeOnes) {
  ReadAheadBatch batch;
  int next = 0;
  fill(&batch, 1, &next, 1000);
  fill(&batch, 1, &next, ReadAheadBatch::kKeptRoom + 1);
  EXPECT_EQ(batch.bytes, 1000 + ReadAheadBatch::kKeptRoom + 1);
  batch.clear();
  EXPECT_EQ(batch.used, 0u);
  EXPECT_GE(batch.nextSlot().content.capacity(), 1000u);
  batch.commit();
  EXPECT_LE(batch.nextSlot().content.capacity(), ReadAheadBatch::kKeptRoom);
}

}  // namespace
}  // namespace collectors
