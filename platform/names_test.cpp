// File names that are not valid Unicode text: every function that opens a
// path either opens the file of exactly that name or fails; none turns the
// name into another one (such as the name with U+FFFD in place of the odd
// part) and opens that file instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/read_file.h"
#include "platform/test_fs.h"
#include "platform/walk.h"

namespace platform {
namespace {

// "x", U+FFFD, ".txt": what a lossy conversion makes of the names below.
const std::string kReplaced = "x\xEF\xBF\xBD.txt";

// Ways to open the path; each returns the bytes it found there, or "" when
// it opened nothing.
struct Opener {
  const char* name;
  std::function<std::string(const std::string& path)> open;
};

std::string viaReadFileCapped(const std::string& path) {
  std::string data, err;
  return readFileCapped(path, 1024, &data, &err) ? data : "";
}

std::string viaOpenRead(const std::string& path) {
  InputFile f;
  std::string err;
  if (!openRead(path, &f, &err)) return "";
  char buf[64];
  size_t got = 0;
  std::string data;
  if (readSome(f, buf, sizeof buf, &got, &err)) data.assign(buf, got);
  closeRead(f);
  return data;
}

std::string viaWalkTree(const std::string& path) {
  std::string found, err;
  EXPECT_TRUE(walkTree(
      path,
      [&](const WalkEntry& e) {
        if (e.type == EntryType::File) found = "a file of " + std::to_string(e.size) + " bytes";
        return true;
      },
      &err))
      << err;
  return found;
}

TEST(UndecodableNames, InvalidUtf8IsNeverReadAsAnotherName) {
  const std::vector<Opener> openers = {
      {"readFileCapped", viaReadFileCapped},
      {"openRead", viaOpenRead},
      {"walkTree", viaWalkTree},
  };
  // Invalid sequences of several kinds: a stray byte, a cut sequence, an
  // overlong form, a surrogate pair written as two three-byte halves.
  const std::vector<std::string> names = {
      "x\xFF.txt",
      "x\xE2\x82.txt",
      "x\xC0\xAE.txt",
      "x\xED\xA0\x80\xED\xB0\x80.txt",
  };
  testfs::TempDir t;
  ASSERT_TRUE(testfs::writeFile(t / kReplaced, "replacement"));
  for (const Opener& o : openers) {
    for (const std::string& name : names) {
      std::string got = o.open(t / name);
      EXPECT_TRUE(got.empty()) << o.name << " on " << testing::PrintToString(name) << " found "
                               << got;
    }
  }
}

TEST(UndecodableNames, InvalidUtf8IsNeverCreatedUnderAnotherName) {
  testfs::TempDir t;
  File f;
  std::string err;
  if (createExclusive(t / "x\xFF.txt", &f, &err)) closeFile(f);
  std::string other, readErr;
  EXPECT_FALSE(readFileCapped(t / kReplaced, 1024, &other, &readErr))
      << "created " << testing::PrintToString(kReplaced);
}

// A name the system holds that is no valid Unicode text comes out of the
// walk as a path that opens that very file, and a file created under the
// walked name gets the same name back.
TEST(UndecodableNames, WalkedNamesOpenTheirOwnFile) {
  testfs::TempDir t;
  if (!testfs::writeFileWithUndecodableName(t.path(), "undecodable"))
    GTEST_SKIP() << "the file system refuses such names";
  ASSERT_TRUE(testfs::writeFile(t / "c\xEF\xBF\xBD.pem", "replacement"));

  std::vector<std::string> files;
  std::string err;
  ASSERT_TRUE(walkTree(
      t.path(),
      [&](const WalkEntry& e) {
        if (e.type == EntryType::File) files.push_back(e.path);
        return true;
      },
      &err))
      << err;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0], files[1]);
  std::vector<std::string> contents;
  for (const std::string& path : files) contents.push_back(viaReadFileCapped(path));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"replacement", "undecodable"}));

  std::string odd = files[0] == t / "c\xEF\xBF\xBD.pem" ? files[1] : files[0];
  std::string name = odd.substr(t.path().size() + 1);
  testfs::TempDir u;
  File f;
  ASSERT_TRUE(createExclusive(u / name, &f, &err)) << err;
  closeFile(f);
  std::vector<std::string> created;
  EXPECT_TRUE(walkTree(
      u.path(),
      [&](const WalkEntry& e) {
        if (e.type == EntryType::File) created.push_back(e.path);
        return true;
      },
      &err))
      << err;
  EXPECT_EQ(created, std::vector<std::string>{u / name});
}

}  // namespace
}  // namespace platform
