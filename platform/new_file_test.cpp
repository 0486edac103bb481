/*
 * Runs writeNewFile and checkNewFile on real temporary folders, and tempPathFor on plain strings.
 * The folder tests compare the error text and then look at what is left in the folder, because a
 * temporary file left behind is as much a failure as a damaged target. Several tests act inside
 * the content callback, which runs after the first check of the path and before the final move.
 * Cases that depend on the system, such as symbolic links, a file size limit or device names, are
 * skipped or left out where they do not apply.
 */
#include "platform/new_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake_powershell_testutil.h"
#include "platform/file_testutil.h"
#include "platform/new_file_parts.h"
#include "platform/test_fs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The names in dir, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(dir)))
    names.push_back(e.path().filename().string());
  // A directory iterator has no fixed order; sorting lets the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// "open PATH: " + the system's text; Windows words it its own way, so only
// the prefix is compared there, except for an existing path, whose text is
// the one the evidence file's creation gives.
void expectOpenError(const std::string& err, const std::string& path,
                     const std::string& posixText) {
  std::string prefix = "open " + path + ": ";
  if (testfs::builtForWindows()) {
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
    EXPECT_GT(err.size(), prefix.size()) << err;
    // Windows ends its own message texts with a line break, which must not reach the error.
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  } else {
    EXPECT_EQ(err, prefix + posixText);
  }
}

// The text createExclusive gives for an existing path, on this system.
std::string createExclusiveExistsError(const std::string& dir) {
  // The first creation makes the file and the second must fail on it. Taking the text from a real
  // failure avoids fixing the system's wording in the tests.
  std::string path = testfs::join(dir, "probe");
  File f;
  std::string err;
  EXPECT_TRUE(createExclusive(path, &f, &err)) << err;
  closeFile(f);
  EXPECT_FALSE(createExclusive(path, &f, &err));
  // Removed so that the probe does not show up in the folder listings the callers compare.
  fs::remove(path);
  return err.substr(("open " + path + ": ").size());
}

TEST(NewFileTest, WritesTheWholeContentUnderThePathOnly) {
  testfs::TempDir dir;
  std::string path = dir / "out.cdx.json";
  // More than two writeback steps (8 MiB) in pieces that do not line up
  // with them.
  const std::vector<std::string> pieces = {"{\"a\":", std::string(3 << 20, 'x'),
                                           std::string(9 << 20, 'y'), std::string(5 << 20, 'z'),
                                           "\r\n\0end\n"s};
  std::vector<std::string> during;
  // Starts as true so that the test fails if the callback never runs.
  bool seenAtPath = true;
  std::string err;
  ASSERT_TRUE(writeNewFile(
      path,
      [&](const PutBytes& put) {
        // The first two pieces come to 3 MiB + 5 bytes, below the step. The third brings 12 MiB +
        // 5, and writeback is started for all of it; the last 5 MiB + 7 bytes are left to the
        // final flush.
        for (const std::string& p : pieces) {
          EXPECT_TRUE(put(p));
          // symlink_status looks at the path itself, so even a dangling link there would be seen.
          seenAtPath = fs::exists(fs::symlink_status(fs::path(path)));
          during = namesIn(dir.path());
        }
      },
      &err))
      << err;
  // While it was written nothing was at the path, and the bytes went into
  // one hidden temporary file beside it.
  EXPECT_FALSE(seenAtPath);
  // An ASSERT, because the lines below index during[0].
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind(".out.cdx.json.", 0), 0u) << during[0];
  EXPECT_TRUE(during[0].ends_with(".tmp")) << during[0];
  std::string whole;
  for (const std::string& p : pieces) whole += p;
  EXPECT_EQ(testfs::readFile(path), whole);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.cdx.json"});
  fs::perms p = fs::status(fs::path(path)).permissions();
  if (testfs::builtForWindows()) {
    EXPECT_NE(p & fs::perms::owner_write, fs::perms::none);  // not read-only
  } else {
    // Holds under any umask, since createTemp sets the mode again when the creation gave something
    // other than 0600.
    EXPECT_EQ(p, fs::perms::owner_read | fs::perms::owner_write);
  }
  // Empty content still makes a file: put is called once with no bytes, and the flush and the move
  // follow as usual.
  ASSERT_TRUE(writeNewFile(dir / "empty.html", "", &err)) << err;
  EXPECT_EQ(testfs::readFile(dir / "empty.html"), "");
}

// Whatever is at the path stays as it was, and nothing else is left.
TEST(NewFileTest, RefusesWhatExistsAndLeavesItAsItWas) {
  testfs::TempDir dir;
  const std::string exists = createExclusiveExistsError(dir.path());
  // The s suffix keeps the NUL inside the string; a plain literal would be cut at "previous".
  ASSERT_TRUE(testfs::writeFile(dir / "old.json", "previous\0\xff"s));
  ASSERT_TRUE(testfs::makeDir(dir / "folder"));
  // Creating links can be refused, for example on Windows without the privilege; the link cases
  // are then left out.
  bool links = testfs::makeSymlink("missing.json", dir / "dangling.json") &&
               testfs::makeSymlink("old.json", dir / "to-file.json");
  std::vector<std::string> paths = {dir / "old.json", dir / "folder"};
  if (links) {
    // Its target does not exist, so a check that followed the link would take the path for free.
    paths.push_back(dir / "dangling.json");
    paths.push_back(dir / "to-file.json");
  }
  const std::vector<std::string> before = namesIn(dir.path());
  for (const std::string& path : paths) {
    std::string err;
    EXPECT_FALSE(checkNewFile(path, &err)) << path;
    EXPECT_EQ(err, "open " + path + ": " + exists);
    // checkNewFile has to refuse before the content is asked for, so the callback must not run at
    // all.
    bool asked = false;
    EXPECT_FALSE(writeNewFile(
        path, [&](const PutBytes&) { asked = true; }, &err))
        << path;
    EXPECT_EQ(err, "open " + path + ": " + exists);
    EXPECT_FALSE(asked) << path << ": the content was made for a file that cannot be written";
  }
  EXPECT_EQ(namesIn(dir.path()), before);
  EXPECT_EQ(testfs::readFile(dir / "old.json"), "previous\0\xff"s);
  if (links) {
    // The link must still be a link, and its missing target must not have been created through it.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(fs::path(dir / "dangling.json"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(dir / "missing.json"))));
  }
}

// Another program creates the path while the content is written: the move
// refuses it, the other file stays, and the temporary file goes.
TEST(NewFileTest, APathThatAppearsMeanwhileIsNeverReplaced) {
  testfs::TempDir dir;
  std::string path = dir / "race.json";
  std::string err;
  EXPECT_FALSE(writeNewFile(
      path,
      [&](const PutBytes& put) {
        put("ours, part one\n");
        // The path was free when checkNewFile ran, so only the final move can notice this file. A
        // failing ASSERT here leaves just the lambda; the checks after the call still run.
        ASSERT_TRUE(testfs::writeFile(path, "theirs\n"));
        put("ours, part two\n");
      },
      &err));
  // The bytes were written without trouble, so the error starts with "open", as for a path that
  // existed from the start.
  EXPECT_EQ(err, "open " + path + ": " + createExclusiveExistsError(dir.path()));
  EXPECT_EQ(testfs::readFile(path), "theirs\n");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"race.json"});

  std::string link = dir / "link.json";
  EXPECT_FALSE(writeNewFile(
      link,
      [&](const PutBytes& put) {
        put("ours\n");
        // Where no link can be made, an empty file takes its place; the move must refuse either
        // one.
        if (!testfs::makeSymlink("target.json", link)) {
          ASSERT_TRUE(testfs::writeFile(link, ""));
        }
      },
      &err));
  EXPECT_EQ(err.rfind("open " + link + ": ", 0), 0u) << err;
  // Had the move followed the link, the content would now be in target.json.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(dir / "target.json"))));
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"link.json", "race.json"}));
}

TEST(NewFileTest, AFailedWriteLeavesNothing) {
  testfs::TempDir dir;
  std::string path = dir / "big.cdx.json";
  std::string err;
  {
    ScopedFileSizeLimit limit(64 * 1024);
    if (!limit.active()) GTEST_SKIP() << "no file size limit here";
    bool later = true;
    EXPECT_FALSE(writeNewFile(
        path,
        [&](const PutBytes& put) {
          // 60 KiB fits under the limit of 64 KiB; the second piece would make 120 KiB, so its
          // write fails.
          EXPECT_TRUE(put(std::string(60 * 1024, 'a')));
          EXPECT_FALSE(put(std::string(60 * 1024, 'b')));
          // A single byte, refused because of the earlier failure and not its size: writeNewFile
          // skips the write once ok is false.
          later = put("c");
        },
        &err));
    EXPECT_FALSE(later) << "a write after a failed one was taken";
  }
  EXPECT_EQ(err, "write " + path + ": File too large");
  EXPECT_TRUE(fs::is_empty(fs::path(dir.path()))) << "something was left behind";
}

TEST(NewFileTest, ReportsAMissingOrUnusableFolderFirst) {
  testfs::TempDir dir;
  ASSERT_TRUE(testfs::writeFile(dir / "file", "x"));
  struct Case {
    std::string path;
    const char* posixText;
  } cases[] = {
      {(dir / "missing") + "/x.json", "No such file or directory"},
      {(dir / "file") + "/x.json", "Not a directory"},
  };
  // On POSIX, lstat gives ENOENT for the first path and the check of its folder fails the same
  // way; for the second, lstat itself gives ENOTDIR.
  for (const Case& c : cases) {
    std::string err;
    EXPECT_FALSE(checkNewFile(c.path, &err)) << c.path;
    expectOpenError(err, c.path, c.posixText);
    // writeNewFile returns the message of checkNewFile unchanged, so the same text is expected.
    EXPECT_FALSE(writeNewFile(c.path, "x", &err)) << c.path;
    expectOpenError(err, c.path, c.posixText);
  }
  std::string err;
  EXPECT_TRUE(checkNewFile(dir / "new.json", &err)) << err;
  {
    ScopedCwd cwd(dir.path());
    // A bare name has no folder part; on POSIX folderOf gives "." for it, and the temporary file
    // lands in the current folder too.
    EXPECT_TRUE(checkNewFile("new.json", &err)) << err;
    ASSERT_TRUE(writeNewFile("here.json", "x", &err)) << err;
  }
  EXPECT_EQ(testfs::readFile(dir / "here.json"), "x");
  // new.json is absent although it was checked twice: checkNewFile creates nothing.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"file", "here.json"}));
}

TEST(NewFileTest, RefusesAPathHoldingANulByte) {
  testfs::TempDir dir;
  // A system call would stop at the NUL and create cut.json, a file other than the one named. The
  // error shows the path only up to that byte.
  std::string path = (dir / "cut.json") + "\0.txt"s;
  std::string err;
  EXPECT_FALSE(checkNewFile(path, &err));
  EXPECT_EQ(err, "open " + (dir / "cut.json") + ": path contains a NUL byte");
  EXPECT_FALSE(writeNewFile(path, "x", &err));
  EXPECT_EQ(err, "open " + (dir / "cut.json") + ": path contains a NUL byte");
  EXPECT_TRUE(fs::is_empty(fs::path(dir.path())));
}

// On Windows these names open a device, where the output would vanish.
TEST(NewFileTest, RefusesWindowsDeviceNames) {
  if (!testfs::builtForWindows()) GTEST_SKIP() << "device names are a Windows matter";
  testfs::TempDir dir;
  // Bare names are relative to the current folder, so a file made by mistake would land here and
  // be found by the last check.
  ScopedCwd cwd(dir.path());
  // The names vary in case, extension and folder, as none of these stops Windows from taking the
  // name for a device.
  const std::string names[] = {"NUL",      "nul",     "nul.json", "CON",
                               "COM1.txt", "AUX.csv", "PRN",      dir / "NUL.json"};
  for (const std::string& name : names) {
    std::string err;
    EXPECT_FALSE(checkNewFile(name, &err)) << name;
    EXPECT_EQ(err, "open " + name + ": not a regular file on a disk");
    EXPECT_FALSE(writeNewFile(name, "x", &err)) << name;
    EXPECT_EQ(err, "open " + name + ": not a regular file on a disk");
  }
  EXPECT_TRUE(fs::is_empty(fs::path(dir.path()))) << "something was left behind";
}

TEST(TempPathFor, StaysInTheFolderAndWithinNameLimits) {
  const std::string longName(200, 'n');
  // "é" is two bytes: cut at the limit, the last one would be split.
  const std::string accented = std::string(kTempNameKeep - 1, 'a') + "\xC3\xA9" + "tail.json";
  // In the accented case byte 96 is 0xA9, the second half of the "é", so the cut moves back to 95
  // and only the 95 letters before it are kept.
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"out.json", ".out.json.00000000000000ff.tmp"},
      {"dir/sub/out.json", "dir/sub/.out.json.00000000000000ff.tmp"},
      {"C:\\reports\\fleet.html", "C:\\reports\\.fleet.html.00000000000000ff.tmp"},
      {"C:fleet.html", "C:.fleet.html.00000000000000ff.tmp"},
      {"/" + longName, "/." + longName.substr(0, kTempNameKeep) + ".00000000000000ff.tmp"},
      {accented, "." + std::string(kTempNameKeep - 1, 'a') + ".00000000000000ff.tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(tempPathFor(c.path, 0xff), c.want) << c.path;
  // A value with 16 different digits shows that the highest digit comes first; the 0xff cases show
  // the padding with zeros.
  EXPECT_EQ(tempPathFor("x", 0x0123456789abcdefull), ".x.0123456789abcdef.tmp");
  // Two equal draws of 64 random bits are too unlikely to make this test unsteady.
  EXPECT_NE(tempRandom(), tempRandom());
}

}  // namespace
}  // namespace platform
