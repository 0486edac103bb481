#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/fake_powershell_testutil.h"
#include "platform/file_testutil.h"
#include "platform/test_fs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The system's text for an existing path or a missing directory; Windows
// words them its own way, so only the prefix is compared there.
void expectOpenError(const std::string& err, const std::string& path,
                     const std::string& posixText) {
  std::string prefix = "open " + path + ": ";
  if (testfs::builtForWindows()) {
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
    EXPECT_GT(err.size(), prefix.size()) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  } else {
    EXPECT_EQ(err, prefix + posixText);
  }
}

TEST(FileTest, CreatesAndWritesANewFile) {
  testfs::TempDir dir;
  std::string path = dir / "new.json";
  File f;
  std::string err;
  ASSERT_TRUE(createExclusive(path, &f, &err)) << err;
  std::string data(100000, 'x');
  data += "\r\n\0end"s;
  EXPECT_EQ(writeFile(f, data, &err), data.size());
  EXPECT_EQ(err, "");
  closeFile(f);
  closeFile(f);  // closing twice is harmless
  EXPECT_EQ(testfs::readFile(path), data);
}

TEST(FileTest, NewFileIsPrivateToItsOwner) {
  testfs::TempDir dir;
  std::string path = dir / "mode.json";
  File f;
  std::string err;
  ASSERT_TRUE(createExclusive(path, &f, &err)) << err;
  closeFile(f);
  fs::perms p = fs::status(path).permissions();
  if (testfs::builtForWindows()) {
    EXPECT_NE(p & fs::perms::owner_write, fs::perms::none);  // not read-only
  } else {
    EXPECT_EQ(p, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(FileTest, RefusesAnExistingFileAndLeavesItUnchanged) {
  testfs::TempDir dir;
  std::string path = dir / "old.json";
  const std::string before = "{\"keep\":true}\n\x00\xff"s;
  ASSERT_TRUE(testfs::writeFile(path, before));
  fs::perms mode = fs::status(path).permissions();
  File f;
  std::string err;
  EXPECT_FALSE(createExclusive(path, &f, &err));
  expectOpenError(err, path, "File exists");
  EXPECT_EQ(testfs::readFile(path), before);
  EXPECT_EQ(fs::status(path).permissions(), mode);
}

TEST(FileTest, RefusesADirectory) {
  testfs::TempDir dir;
  File f;
  std::string err;
  EXPECT_FALSE(createExclusive(dir.path(), &f, &err));
  expectOpenError(err, dir.path(), "File exists");
}

TEST(FileTest, ReportsAMissingDirectory) {
  testfs::TempDir dir;
  std::string path = (dir / "missing") + "/x.json";
  File f;
  std::string err;
  EXPECT_FALSE(createExclusive(path, &f, &err));
  expectOpenError(err, path, "No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(FileTest, RefusesAPathHoldingANulByte) {
  testfs::TempDir dir;
  // Cut at the NUL, the name would be a creatable file.
  std::string path = (dir / "cut.json") + "\0.txt"s;
  File f;
  std::string err;
  EXPECT_FALSE(createExclusive(path, &f, &err));
  EXPECT_EQ(err, "open " + (dir / "cut.json") + ": path contains a NUL byte");
  EXPECT_FALSE(fs::exists(dir / "cut.json"));
}

TEST(FileTest, DoesNotFollowSymbolicLinks) {
  testfs::TempDir dir;
  struct Case {
    const char* name;
    bool targetExists;
  } cases[] = {{"dangling", false}, {"to-file", true}};
  for (const auto& c : cases) {
    std::string target = dir / (std::string(c.name) + ".target");
    std::string link = dir / (std::string(c.name) + ".json");
    if (c.targetExists) {
      ASSERT_TRUE(testfs::writeFile(target, "target"));
    }
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    File f;
    std::string err;
    EXPECT_FALSE(createExclusive(link, &f, &err)) << c.name;
    expectOpenError(err, link, "File exists");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << c.name;
    if (c.targetExists) {
      EXPECT_EQ(testfs::readFile(target), "target");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.name;
    }
  }
}

// Windows opens a device for these names, in any directory and with any
// extension; written to, the evidence would vanish. Elsewhere they are
// plain names.
TEST(FileTest, RefusesWindowsDeviceNames) {
  if (!testfs::builtForWindows()) GTEST_SKIP() << "device names are a Windows matter";
  testfs::TempDir dir;
  ScopedCwd cwd(dir.path());
  const std::string names[] = {"NUL",      "nul",     "nul.json", "CON",
                               "COM1.txt", "AUX.csv", "PRN",      dir / "NUL.json"};
  for (const std::string& name : names) {
    File f;
    std::string err;
    EXPECT_FALSE(createExclusive(name, &f, &err)) << name;
    EXPECT_FALSE(f.isOpen()) << name;
    EXPECT_EQ(err.rfind("open " + name + ": ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "something was left behind";
}

// Short writes are retried, and the first error stops the loop with the
// system's message.
TEST(WriteAll, RetriesPartialWritesUntilDoneOrAnError) {
  struct Case {
    const char* what;
    std::vector<long long> takes;  // what each call takes; -1 fails
    size_t want;
    std::string err;
  } cases[] = {
      {"one call", {10}, 10, ""},
      {"in pieces", {3, 1, 6}, 10, ""},
      {"partial, then an error", {4, -1}, 4, "No space left on device"},
      {"an error at once", {-1}, 0, "No space left on device"},
      {"no progress", {7, 0}, 7, "no bytes written"},
  };
  for (const Case& c : cases) {
    std::string written;
    size_t call = 0;
    WriteOnce write = [&](std::string_view rest, std::string* err) -> long long {
      long long n = call < c.takes.size() ? c.takes[call] : 0;
      ++call;
      if (n < 0) {
        *err = "No space left on device";
        return -1;
      }
      n = std::min<long long>(n, static_cast<long long>(rest.size()));
      written.append(rest.substr(0, static_cast<size_t>(n)));
      return n;
    };
    std::string err;
    EXPECT_EQ(writeAll("0123456789", write, &err), c.want) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
    EXPECT_EQ(written, std::string("0123456789").substr(0, c.want)) << c.what;
    EXPECT_EQ(call, c.takes.size()) << c.what;
  }
}

TEST(FileTest, WriteStoppedPartWayReportsTheSystemsMessage) {
  testfs::TempDir dir;
  std::string path = dir / "full.json";
  File f;
  std::string err;
  ASSERT_TRUE(createExclusive(path, &f, &err)) << err;
  ScopedFileSizeLimit limit(1000);
  if (!limit.active()) GTEST_SKIP() << "no file size limit here";
  // The first write is cut short at the limit, the retry fails.
  EXPECT_EQ(writeFile(f, std::string(5000, 'x'), &err), 1000u);
  EXPECT_EQ(err, "File too large");
}

TEST(FileTest, ClosesItselfAndMovesItsHandle) {
  testfs::TempDir dir;
  std::string err;
  File moved;
  {
    File f;
    ASSERT_TRUE(createExclusive(dir / "a.json", &f, &err)) << err;
    moved = std::move(f);
    EXPECT_FALSE(f.isOpen());
  }
  ASSERT_TRUE(moved.isOpen());
  EXPECT_EQ(writeFile(moved, "still open\n", &err), 11u) << err;
  File other(std::move(moved));
  EXPECT_FALSE(moved.isOpen());
  other = File();
  EXPECT_FALSE(other.isOpen());
  EXPECT_EQ(testfs::readFile(dir / "a.json"), "still open\n");
}

}  // namespace
}  // namespace platform
