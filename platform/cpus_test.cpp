#include "platform/cpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/cpus_testutil.h"

namespace platform {
namespace {

TEST(UsableCpusTest, IsAtLeastOneAndAtMostTheMachines) {
  const size_t cpus = usableCpus();
  EXPECT_GE(cpus, 1u);
  EXPECT_LE(cpus, std::max(1u, std::thread::hardware_concurrency()));
}

// What taskset or a cpuset does to a process: the count follows the
// affinity, not the machine.
TEST(UsableCpusTest, FollowsANarrowerAffinity) {
  const size_t have = usableCpus();
  for (size_t narrow : {size_t(1), size_t(2), have - 1}) {
    if (narrow == 0 || narrow > have) continue;
    SCOPED_TRACE(narrow);
    size_t seen = 0;
    std::string err;
    ASSERT_TRUE(runWithCpus(
        narrow, [&] { seen = usableCpus(); }, &err))
        << err;
    EXPECT_EQ(seen, narrow);
  }
  // The test's own affinity is as it was.
  EXPECT_EQ(usableCpus(), have);
}

}  // namespace
}  // namespace platform
