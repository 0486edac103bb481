/*
 * Checks bounded file reading, sequential reading and the handing on of an open handle, on real
 * files in temporary directories. The reading loop is also run alone over a callback that serves
 * bytes from memory, so that reported sizes, short reads and failures can be set at will and calls
 * counted. The tests against waiting on a FIFO run their reads under a ten-second limit and get
 * the outcome through shared pointers. Walk entries go through readWalked, which turns each
 * outcome into a pair of path and text, compared in walk order.
 */
#include "platform/read_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/test_fs.h"
#include "platform/walk.h"

namespace platform {
namespace {

using testfs::TempDir;

// A byte pattern that shows truncation and reordering.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // Steps of 7 visit all 26 letters before repeating, and i / 251 shifts the sequence by one
  // letter every 251 bytes, so that it does not simply repeat every 26. Byte 0 is 'a', byte 1 'h';
  // byte 251 gives (1757 + 1) % 26 = 16, 'q', where the plain step would give 'p'.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// One run of the test: a file of size bytes read with the given cap. Either may be the larger.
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
  // Starts with text in it, to show that a read replaces what the string held and does not append
  // to it.
  std::string data = "stale", err;
  ASSERT_TRUE(readFileCapped(path, GetParam().cap, &data, &err)) << err;
  // substr stops at the end of the content, so a cap above the size expects the whole file.
  EXPECT_EQ(data, content.substr(0, GetParam().cap));
}

// A cap of 0 never enters the loop and gives empty data. 65535 bytes fill all but one byte of a
// 65536-byte first buffer. The last pair sits on either side of its cap: 2097153 bytes come back
// whole, 2097154 lose exactly the last one.
INSTANTIATE_TEST_SUITE_P(Cases, ReadFileCappedSizes,
                         ::testing::Values(CapCase{0, 100}, CapCase{1, 100}, CapCase{100, 0},
                                           CapCase{100, 100}, CapCase{101, 100},
                                           CapCase{65535, 1 << 20}, CapCase{65536, 1 << 20},
                                           CapCase{65537, 1 << 20}, CapCase{300000, 1 << 20},
                                           CapCase{300000, 200000}, CapCase{2097153, 2097153},
                                           CapCase{2097154, 2097153}));

// The reading loop over a made-up file: content handed out at most piece
// bytes per call, the system reporting the size reported.
TEST(ReadAllCapped, ReadsToTheEndOrTheCapInAsFewCallsAsItCan) {
  // size is what the file really holds and reported what the system claims; they differ for a file
  // that grew or a file system that reports 0. A piece of 1 << 20 exceeds every content here, so
  // only the requested size limits a call.
  struct Case {
    const char* what;
    size_t size;
    uint64_t reported;
    size_t cap;
    size_t piece;
    size_t want;  // bytes read
    int calls;    // read calls made; 0: not checked
  } cases[] = {
      {"size reported: one call", 100, 100, 1000, 1 << 20, 100, 1},
      {"empty file reported as such", 0, 0, 1000, 1 << 20, 0, 1},
      {"no size reported: read until the end", 100, 0, 1000, 1 << 20, 100, 2},
      {"grown since: read past the size", 300000, 100, 1 << 20, 1 << 20, 300000, 0},
      {"capped", 100, 100, 50, 1 << 20, 50, 1},
      {"capped, no size", 300000, 0, 200000, 1 << 20, 200000, 0},
      {"a byte per call", 70, 70, 1000, 1, 70, 70},
      {"large, in pieces", 300000, 0, 1 << 20, 4096, 300000, 0},
  };
  // How the counts come about: 100 bytes reported as 100 get a 101-byte buffer, and the short read
  // ends the file in one call. Reported as 0, the same short read proves nothing, and a second
  // call must return 0. With cap 50 one full read reaches the cap. At a byte per call, the 70th
  // asks for 2, gets 1 and reaches the reported 70, so no 71st is made.
  for (const Case& c : cases) {
    const std::string content = pattern(c.size);
    size_t at = 0;
    int calls = 0;
    ReadOnce read = [&](char* buf, size_t size, std::string*) -> long long {
      ++calls;
      // at is kept between calls like a file position. Once it reaches the end n is 0, which the
      // loop takes as the end of the file.
      size_t n = std::min({size, c.piece, content.size() - at});
      std::copy_n(content.data() + at, n, buf);
      at += n;
      return static_cast<long long>(n);
    };
    std::string data = "stale", err;
    ASSERT_TRUE(readAllCapped(c.reported, c.cap, read, &data, &err)) << c.what << ": " << err;
    EXPECT_EQ(data, content.substr(0, c.want)) << c.what;
    if (c.calls > 0) {
      EXPECT_EQ(calls, c.calls) << c.what;
    }
  }
}

TEST(ReadAllCapped, AFailedReadLeavesNothing) {
  int calls = 0;
  ReadOnce read = [&](char* buf, size_t size, std::string* err) -> long long {
    // The first call delivers 10 bytes and the second fails, so there is data to throw away when
    // the error comes.
    if (++calls == 2) {
      *err = "read f: Input/output error";
      return -1;
    }
    std::fill_n(buf, std::min<size_t>(size, 10), 'x');
    return static_cast<long long>(std::min<size_t>(size, 10));
  };
  std::string data, err;
  // The reported size must be 0 here: with a size of 10, the first short read would count as the
  // whole file and the failing call would never be made.
  EXPECT_FALSE(readAllCapped(0, 1000, read, &data, &err));
  EXPECT_TRUE(data.empty());
  // The loop adds nothing to the callback's text, so the callback has to supply the full line.
  EXPECT_EQ(err, "read f: Input/output error");
}

TEST(ReadFileCapped, MissingFileFailsWithOneLine) {
  TempDir t;
  std::string path = t / "missing.pem";
  std::string data, err;
  EXPECT_FALSE(readFileCapped(path, 100, &data, &err));
  // rfind with position 0 matches only at the start, so this is a prefix test. The rest is the
  // system's own message, which differs between systems.
  EXPECT_EQ(err.rfind("open " + path + ": ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), std::string::npos);
}

TEST(ReadFileCapped, DirectoryIsRefused) {
  TempDir t;
  std::string data, err;
  EXPECT_FALSE(readFileCapped(t.path(), 100, &data, &err));
  EXPECT_TRUE(data.empty());
}

// The step that failed, beside the text: what callers decide on.
TEST(ReadFileCapped, SaysWhichStepFailed) {
  TempDir t;
  ASSERT_TRUE(testfs::writeFile(t / "file.pem", "content"));
  // Kept in a flag instead of skipping, so that the other cases still run where no FIFO can be
  // made.
  const bool fifo = testfs::makeFifo(t / "fifo.pem");
  // The path with a NUL is built with its length, 8, because a plain C string would end at "nul".
  struct Case {
    std::string path;
    ReadFailure want;
  } cases[] = {
      {t / "file.pem", ReadFailure::None},
      {t / "missing.pem", ReadFailure::Open},
      // Windows opens no folder for reading at all.
      {t.path(), testfs::builtForWindows() ? ReadFailure::Open : ReadFailure::NotRegular},
      {std::string("nul\0.pem", 8), ReadFailure::Open},
  };
  for (const Case& c : cases) {
    std::string data, err;
    // No case expects Read, so a call that forgets to set the value fails, the successful one
    // included.
    ReadFailure why = ReadFailure::Read;
    EXPECT_EQ(readFileCapped(c.path, 100, &data, &err, &why), c.want == ReadFailure::None);
    EXPECT_EQ(why, c.want) << c.path << ": " << err;
  }
  if (fifo) {
    std::string data, err;
    ReadFailure why = ReadFailure::None;
    EXPECT_FALSE(readFileCapped(t / "fifo.pem", 100, &data, &err, &why));
    EXPECT_EQ(why, ReadFailure::NotRegular) << err;
  }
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
    // The task holds its own share of both objects, so they stay alive if the read is still
    // blocked when the test gives up. The result starts as true, so a task that never stores one
    // fails the check.
    auto result = std::make_shared<bool>(true);
    auto err = std::make_shared<std::string>();
    bool finished = testfs::finishesWithin(
        [path, result, err] {
          std::string data;
          *result = readFileCapped(path, 100, &data, err.get());
        },
        std::chrono::seconds(10));
    // Must stop the test here: after a timeout the task could still be writing the values read
    // below.
    ASSERT_TRUE(finished) << "reading " << path << " blocked";
    EXPECT_FALSE(*result) << path;
    EXPECT_NE(err->find("not a regular file"), std::string::npos) << *err;
  }
}

// Not even a non-blocking open reaches a FIFO, directly or through a link:
// it would let a writer that waits for a reader go on.
TEST(ReadFileCapped, NeverOpensAFifo) {
  TempDir t;
  std::string fifo = t / "x.json";
  if (!testfs::makeFifo(fifo)) GTEST_SKIP() << "no FIFOs here";
  ASSERT_TRUE(testfs::makeSymlink(fifo, t / "link.json"));
  for (const std::string& path : {fifo, t / "link.json"}) {
    std::string data, err;
    bool ok = true;
    // The FIFO itself is watched even when the path is the link, since following the link would
    // open that same FIFO.
    EXPECT_FALSE(testfs::opensFifo(fifo, [&] { ok = readFileCapped(path, 100, &data, &err); }))
        << path;
    EXPECT_FALSE(ok);
    // The error names the path the caller gave, so for the link it is the link and not its target.
    EXPECT_EQ(err, path + ": not a regular file");
  }
}

TEST(ReadFileCapped, UnreadableFileFails) {
  // For a process that permission bits do not bind, such as root on POSIX, the open would succeed
  // and there would be no failure to see.
  if (testfs::ignoresPermissions()) GTEST_SKIP() << "permission bits do not bind this process";
  TempDir t;
  std::string path = t / "locked.pem";
  ASSERT_TRUE(testfs::writeFile(path, "secret"));
  ASSERT_TRUE(testfs::setMode(path, 0));
  std::string data, err;
  EXPECT_FALSE(readFileCapped(path, 100, &data, &err));
  EXPECT_EQ(err.rfind("open " + path + ": ", 0), 0u) << err;
}

// The outcome of readEntryCapped for each file or link of a walk: the
// content, or the error.
std::vector<std::pair<std::string, std::string>> readWalked(const std::string& root,
                                                            uint64_t maxSize, size_t cap) {
  // Pairs are added in the order the walk visits, and callers compare by position.
  std::vector<std::pair<std::string, std::string>> got;
  WalkOptions options;
  options.sizes = false;
  std::string walkErr;
  EXPECT_TRUE(walkTree(
      root, options,
      [&](const WalkEntry& e) {
        // Directories are not read, but returning true lets the walk go on into them.
        if (e.type != EntryType::File && e.type != EntryType::Link) return true;
        std::string data = "stale", err;
        if (readEntryCapped(e, maxSize, cap, &data, &err)) {
          got.emplace_back(e.path, data);
        } else {
          // data began as "stale", so a refusal has to clear it and not merely leave it alone.
          EXPECT_TRUE(data.empty()) << e.path;
          // The prefix keeps a refusal from being taken for file content.
          got.emplace_back(e.path, "error: " + err);
        }
        return true;
      },
      &walkErr))
      << walkErr;
  return got;
}

TEST(ReadEntryCapped, ReadsWalkedFilesWithinTheBoundAndUpToTheCap) {
  TempDir t;
  std::string sub = t / "sub";
  ASSERT_TRUE(testfs::makeDir(sub));
  ASSERT_TRUE(testfs::writeFile(t / "a-small", "0123456789"));
  ASSERT_TRUE(testfs::writeFile(t / "b-at-bound", pattern(100)));
  ASSERT_TRUE(testfs::writeFile(t / "c-over-bound", pattern(101)));
  ASSERT_TRUE(testfs::writeFile(t / "d-empty", ""));
  ASSERT_TRUE(testfs::writeFile(testfs::join(sub, "nested"), "inside"));
  // The whole list is compared in order; the names are chosen so that sorting them gives this
  // sequence. The bound is inclusive: 100 bytes pass, 101 are refused.
  std::vector<std::pair<std::string, std::string>> want = {
      {t / "a-small", "0123456789"},
      {t / "b-at-bound", pattern(100)},
      {t / "c-over-bound", "error: " + (t / "c-over-bound") + ": larger than 100 bytes"},
      {t / "d-empty", ""},
      {testfs::join(sub, "nested"), "inside"},
  };
  // Taken before the walk, so that a descriptor left open by any read, the refused one included,
  // shows as a higher count.
  int before = testfs::openDescriptorCount();
  EXPECT_EQ(readWalked(t.path(), 100, 1000), want);
  EXPECT_EQ(testfs::openDescriptorCount(), before) << "a refused file was left open";
  // The cap cuts what fits the bound.
  want[1].second = pattern(50);
  // pattern(50) is the start of pattern(101), as each byte depends on its index alone.
  want[2].second = pattern(50);
  EXPECT_EQ(readWalked(t.path(), 1000, 50), want);
  // A root that is a file is opened by its path.
  EXPECT_EQ(readWalked(t / "a-small", 100, 1000),
            (std::vector<std::pair<std::string, std::string>>{{t / "a-small", "0123456789"}}));
}

// Through a link the target is read, and the bound applies to it; a FIFO
// behind a link is refused without waiting.
TEST(ReadEntryCapped, FollowsLinksAndNeverWaits) {
  // The targets live outside the walked directory, so the walk meets just the five links.
  TempDir t, elsewhere;
  ASSERT_TRUE(testfs::writeFile(elsewhere / "small", "small"));
  ASSERT_TRUE(testfs::writeFile(elsewhere / "large", pattern(200)));
  if (!testfs::makeSymlink(elsewhere / "small", t / "a")) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(testfs::makeSymlink(elsewhere / "large", t / "b"));
  ASSERT_TRUE(testfs::makeSymlink(elsewhere / "missing", t / "c"));
  ASSERT_TRUE(testfs::makeFifo(elsewhere / "fifo"));
  ASSERT_TRUE(testfs::makeSymlink(elsewhere / "fifo", t / "d"));
  // A link to a directory is reported as a link, so it does reach the read, which finds the
  // directory behind it.
  ASSERT_TRUE(testfs::makeSymlink(elsewhere.path(), t / "e"));
  auto got = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  std::string root = t.path();
  ASSERT_TRUE(testfs::finishesWithin([got, root] { *got = readWalked(root, 100, 1000); },
                                     std::chrono::seconds(10)))
      << "reading blocked";
  // Guards the indexing below, which would run past the end of a shorter list.
  ASSERT_EQ(got->size(), 5u);
  EXPECT_EQ((*got)[0].second, "small");
  EXPECT_EQ((*got)[1].second, "error: " + (t / "b") + ": larger than 100 bytes");
  EXPECT_EQ((*got)[2].second.rfind("error: open " + (t / "c") + ": ", 0), 0u) << (*got)[2].second;
  EXPECT_EQ((*got)[3].second, "error: " + (t / "d") + ": not a regular file");
  EXPECT_EQ((*got)[4].second, "error: " + (t / "e") + ": not a regular file");
}

// Files are opened through the directory the walk opened, not by their
// paths: a directory renamed while it is walked is still read whole.
TEST(ReadEntryCapped, OpensThroughTheWalkedDirectory) {
  if (!testfs::walkOpensRelative()) GTEST_SKIP() << "the walk opens files by their paths here";
  TempDir t;
  ASSERT_TRUE(testfs::makeDir(t / "a"));
  ASSERT_TRUE(testfs::writeFile(testfs::join(t / "a", "x.pem"), "content"));
  WalkOptions options;
  options.sizes = false;
  std::string read, byPath, walkErr;
  EXPECT_TRUE(walkTree(
      t.path(), options,
      [&](const WalkEntry& e) {
        // Renames the directory when its own entry is visited, before its file is. The walk goes
        // on naming the file under a, a path that no longer exists.
        if (e.path == t / "a") {
          EXPECT_TRUE(testfs::renamePath(t / "a", t / "b"));
        }
        if (e.type != EntryType::File) return true;
        std::string err;
        EXPECT_TRUE(readEntryCapped(e, 100, 100, &read, &err)) << err;
        // Shows that the rename took effect: the same path fails, so the content above can only
        // have come through the open directory.
        EXPECT_FALSE(readFileCapped(e.path, 100, &byPath, &err));
        return true;
      },
      &walkErr))
      << walkErr;
  EXPECT_EQ(read, "content");
}

TEST(OpenRead, PathHoldingNulIsRefused) {
  InputFile f;
  std::string err;
  // The length 3 keeps the bytes after the NUL. The error names the path only up to it, hence
  // "open a".
  EXPECT_FALSE(openRead(std::string("a\0b", 3), &f, &err));
  EXPECT_EQ(err, "open a: path contains a NUL byte");
  EXPECT_EQ(f.handle, -1);
}

// One object owns the handle: a move leaves the source closed and the
// target reading on where the source stopped.
TEST(InputFile, MoveHandsTheOpenFileOn) {
  TempDir t;
  ASSERT_TRUE(testfs::writeFile(t / "f", "abcdef"));
  InputFile first;
  std::string err;
  ASSERT_TRUE(openRead(t / "f", &first, &err)) << err;
  char buf[3];
  size_t got = 0;
  ASSERT_TRUE(readSome(first, buf, 2, &got, &err)) << err;
  EXPECT_EQ(std::string(buf, got), "ab");

  InputFile second(std::move(first));
  EXPECT_EQ(first.handle, -1);
  // The file position belongs to the handle, so the new owner continues at the third byte.
  ASSERT_TRUE(readSome(second, buf, 2, &got, &err)) << err;
  EXPECT_EQ(std::string(buf, got), "cd");

  // Opened on its own first, so that the assignment has a handle to close before it takes over the
  // other one.
  InputFile third;
  ASSERT_TRUE(openRead(t / "f", &third, &err)) << err;
  third = std::move(second);
  EXPECT_EQ(second.handle, -1);
  EXPECT_EQ(third.path, t / "f");
  // Asks for 3 bytes but only 2 are left. Had third kept its own handle, it would read "abc" from
  // the start.
  ASSERT_TRUE(readSome(third, buf, 3, &got, &err)) << err;
  EXPECT_EQ(std::string(buf, got), "ef");
  closeRead(third);
  EXPECT_EQ(third.handle, -1);
}

}  // namespace
}  // namespace platform
