#include "platform/file.h"

#include <gtest/gtest.h>

#include "platform/scratch_testutil.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The system's text for an existing path or a missing directory; Windows
// words them its own way, so only the prefix is compared there.
void expectOpenError(const std::string& err, const std::string& path,
                     const std::string& posixText) {
  std::string prefix = "open " + path + ": ";
  if (builtForWindows()) {
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
    EXPECT_GT(err.size(), prefix.size()) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  } else {
    EXPECT_EQ(err, prefix + posixText);
  }
}

TEST(FileTest, CreatesAndWritesANewFile) {
  ScratchDir dir;
  std::string path = dir.file("new.json");
  File f;
  std::string err;
  ASSERT_TRUE(createExclusive(path, &f, &err)) << err;
  std::string data(100000, 'x');
  data += "\r\n\0end"s;
  EXPECT_EQ(writeFile(f, data, &err), data.size());
  EXPECT_EQ(err, "");
  closeFile(f);
  closeFile(f);  // closing twice is harmless
  EXPECT_EQ(readBytes(path), data);
}

TEST(FileTest, NewFileIsPrivateToItsOwner) {
  ScratchDir dir;
  std::string path = dir.file("mode.json");
  File f;
  std::string err;
  ASSERT_TRUE(createExclusive(path, &f, &err)) << err;
  closeFile(f);
  fs::perms p = fs::status(path).permissions();
  if (builtForWindows()) {
    EXPECT_NE(p & fs::perms::owner_write, fs::perms::none);  // not read-only
  } else {
    EXPECT_EQ(p, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(FileTest, RefusesAnExistingFileAndLeavesItUnchanged) {
  ScratchDir dir;
  std::string path = dir.file("old.json");
  const std::string before = "{\"keep\":true}\n\x00\xff"s;
  ASSERT_TRUE(writeBytes(path, before));
  fs::perms mode = fs::status(path).permissions();
  File f;
  std::string err;
  EXPECT_FALSE(createExclusive(path, &f, &err));
  expectOpenError(err, path, "File exists");
  EXPECT_EQ(readBytes(path), before);
  EXPECT_EQ(fs::status(path).permissions(), mode);
}

TEST(FileTest, RefusesADirectory) {
  ScratchDir dir;
  File f;
  std::string err;
  EXPECT_FALSE(createExclusive(dir.path.string(), &f, &err));
  expectOpenError(err, dir.path.string(), "File exists");
}

TEST(FileTest, ReportsAMissingDirectory) {
  ScratchDir dir;
  std::string path = dir.file("missing") + "/x.json";
  File f;
  std::string err;
  EXPECT_FALSE(createExclusive(path, &f, &err));
  expectOpenError(err, path, "No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

TEST(FileTest, RefusesAPathHoldingANulByte) {
  ScratchDir dir;
  // Cut at the NUL, the name would be a creatable file.
  std::string path = dir.file("cut.json") + "\0.txt"s;
  File f;
  std::string err;
  EXPECT_FALSE(createExclusive(path, &f, &err));
  EXPECT_EQ(err, "open " + dir.file("cut.json") + ": path contains a NUL byte");
  EXPECT_FALSE(fs::exists(dir.path / "cut.json"));
}

TEST(FileTest, DoesNotFollowSymbolicLinks) {
  ScratchDir dir;
  struct Case {
    const char* name;
    bool targetExists;
  } cases[] = {{"dangling", false}, {"to-file", true}};
  for (const auto& c : cases) {
    fs::path target = dir.path / (std::string(c.name) + ".target");
    fs::path link = dir.path / (std::string(c.name) + ".json");
    if (c.targetExists) {
      ASSERT_TRUE(writeBytes(target, "target"));
    }
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    File f;
    std::string err;
    EXPECT_FALSE(createExclusive(link.string(), &f, &err)) << c.name;
    expectOpenError(err, link.string(), "File exists");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << c.name;
    if (c.targetExists) {
      EXPECT_EQ(readBytes(target), "target");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.name;
    }
  }
}

}  // namespace
}  // namespace platform
