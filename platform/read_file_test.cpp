#include "platform/read_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/test_fs.h"

namespace platform {
namespace {

using testfs::TempDir;

// A byte pattern that shows truncation and reordering.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

struct CapCase {
  size_t size;
  size_t cap;
};

class ReadFileCappedSizes : public ::testing::TestWithParam<CapCase> {};

// Sizes around the first read's buffer and around the cap.
TEST_P(ReadFileCappedSizes, ReadsAtMostCapBytesInOrder) {
  TempDir t;
  std::string path = t / "f.pem";
  std::string content = pattern(GetParam().size);
  ASSERT_TRUE(testfs::writeFile(path, content));
  std::string data = "stale", err;
  ASSERT_TRUE(readFileCapped(path, GetParam().cap, &data, &err)) << err;
  EXPECT_EQ(data, content.substr(0, GetParam().cap));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFileCappedSizes,
                         ::testing::Values(CapCase{0, 100}, CapCase{1, 100}, CapCase{100, 0},
                                           CapCase{100, 100}, CapCase{101, 100},
                                           CapCase{65535, 1 << 20}, CapCase{65536, 1 << 20},
                                           CapCase{65537, 1 << 20}, CapCase{300000, 1 << 20},
                                           CapCase{300000, 200000}, CapCase{2097153, 2097153},
                                           CapCase{2097154, 2097153}));

TEST(ReadFileCapped, MissingFileFailsWithOneLine) {
  TempDir t;
  std::string path = t / "missing.pem";
  std::string data, err;
  EXPECT_FALSE(readFileCapped(path, 100, &data, &err));
  EXPECT_EQ(err.rfind("open " + path + ": ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), std::string::npos);
}

TEST(ReadFileCapped, DirectoryIsRefused) {
  TempDir t;
  std::string data, err;
  EXPECT_FALSE(readFileCapped(t.path(), 100, &data, &err));
  EXPECT_TRUE(data.empty());
}

TEST(ReadFileCapped, LinkToARegularFileIsReadThroughTheLink) {
  TempDir t;
  ASSERT_TRUE(testfs::writeFile(t / "target", "content"));
  if (!testfs::makeSymlink(t / "target", t / "link.pem")) GTEST_SKIP() << "no symbolic links here";
  std::string data, err;
  ASSERT_TRUE(readFileCapped(t / "link.pem", 100, &data, &err)) << err;
  EXPECT_EQ(data, "content");
}

// Opening a FIFO for reading waits for a writer unless told not to: both
// the FIFO and a link to it must be refused at once.
TEST(ReadFileCapped, FifoAndLinkToFifoAreRefusedWithoutWaiting) {
  TempDir t;
  std::string fifo = t / "x.pem";
  if (!testfs::makeFifo(fifo)) GTEST_SKIP() << "no FIFOs here";
  ASSERT_TRUE(testfs::makeSymlink(fifo, t / "link.pem"));
  for (const std::string& path : {fifo, t / "link.pem"}) {
    auto result = std::make_shared<bool>(true);
    auto err = std::make_shared<std::string>();
    bool finished = testfs::finishesWithin(
        [path, result, err] {
          std::string data;
          *result = readFileCapped(path, 100, &data, err.get());
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(finished) << "reading " << path << " blocked";
    EXPECT_FALSE(*result) << path;
    EXPECT_NE(err->find("not a regular file"), std::string::npos) << *err;
  }
}

TEST(ReadFileCapped, UnreadableFileFails) {
  if (testfs::ignoresPermissions()) GTEST_SKIP() << "permission bits do not bind this process";
  TempDir t;
  std::string path = t / "locked.pem";
  ASSERT_TRUE(testfs::writeFile(path, "secret"));
  ASSERT_TRUE(testfs::setMode(path, 0));
  std::string data, err;
  EXPECT_FALSE(readFileCapped(path, 100, &data, &err));
  EXPECT_EQ(err.rfind("open " + path + ": ", 0), 0u) << err;
}

}  // namespace
}  // namespace platform
