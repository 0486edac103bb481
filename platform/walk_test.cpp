/*
 * Runs walkTree over small trees built in temporary directories and compares the entries it
 * reports, in order, with lists written by hand. walkAll and walkWith drive the walk with a
 * visitor that records what it is given and goes on; tests about stopping early, open descriptors
 * or a refused root call walkTree themselves. windowsEntryType is checked apart from the file
 * system, from a table of attribute values. What a system may not offer (links, FIFOs, binding
 * permission bits, descriptor counts) is probed first, and the test, or just that part of it, is
 * skipped when it is missing.
 */
#include "platform/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/test_fs.h"

namespace platform {
namespace {

using testfs::TempDir;

// One entry as a walk reported it.
struct Visit {
  // The strings are copies, so a Visit stays usable after the visitor has returned.
  std::string path;
  EntryType type;
  // The tests check this for files and links only; none relies on the size of a directory.
  uint64_t size;
  std::string error;
};

// Walks root with the default options and returns the entries in the order reported. A walk that
// returns false fails the test even when ok is passed, so this does not suit a walk that is
// expected to fail.
std::vector<Visit> walkAll(const std::string& root, bool* ok = nullptr) {
  std::vector<Visit> visits;
  std::string err;
  bool result = walkTree(
      root,
      [&](const WalkEntry& e) {
        visits.push_back({e.path, e.type, e.size, e.error});
        return true;
      },
      &err);
  if (ok != nullptr) *ok = result;
  EXPECT_TRUE(result) << err;
  return visits;
}

// Keeps only path and type, so that a walk without sizes can be compared directly with one that
// has them.
std::vector<std::pair<std::string, EntryType>> walkWith(const std::string& root,
                                                        const WalkOptions& options) {
  std::vector<std::pair<std::string, EntryType>> visits;
  std::string err;
  EXPECT_TRUE(walkTree(
      root, options,
      [&](const WalkEntry& e) {
        visits.emplace_back(e.path, e.type);
        return true;
      },
      &err))
      << err;
  return visits;
}

// The other options keep their defaults, so a difference from a default walk comes from the sizes
// alone.
WalkOptions withoutSizes() {
  WalkOptions options;
  options.sizes = false;
  return options;
}

std::vector<std::pair<std::string, EntryType>> pathsAndTypes(const std::vector<Visit>& visits) {
  std::vector<std::pair<std::string, EntryType>> out;
  for (const Visit& v : visits) out.emplace_back(v.path, v.type);
  return out;
}

// The names are chosen so that byte order, case-insensitive order and UTF-16 order would each give
// a different list.
TEST(WalkTree, RootFirstDirectoriesBeforeContentsNamesInByteOrder) {
  TempDir t;
  ASSERT_FALSE(t.path().empty());
  // Byte order differs from case-insensitive order ("B" < "a") and from
  // UTF-16 order (U+FF21 sorts before U+1F600 in UTF-8, after it in UTF-16).
  const std::string fullwidthA = "\xEF\xBC\xA1";
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string aUmlaut = "\xC3\xA4";
  ASSERT_TRUE(testfs::writeFile(t / "a", "1"));
  ASSERT_TRUE(testfs::writeFile(t / "B", "22"));
  ASSERT_TRUE(testfs::makeDir(t / "m"));
  ASSERT_TRUE(testfs::makeDir(testfs::join(t / "m", "inner")));
  ASSERT_TRUE(testfs::writeFile(testfs::join(testfs::join(t / "m", "inner"), "deep"), "x"));
  ASSERT_TRUE(testfs::writeFile(testfs::join(t / "m", "z"), "x"));
  ASSERT_TRUE(testfs::makeDir(t / "empty"));
  ASSERT_TRUE(testfs::writeFile(t / "n", "x"));
  ASSERT_TRUE(testfs::writeFile(t / fullwidthA, "x"));
  ASSERT_TRUE(testfs::writeFile(t / emoji, "x"));
  ASSERT_TRUE(testfs::writeFile(t / aUmlaut, "x"));

  std::string m = t / "m";
  std::string inner = testfs::join(m, "inner");
  // Siblings are ordered by their first byte here: B is 42, a 61, e 65, m 6D, n 6E, then the names
  // starting with C3, EF and F0. All that lies below m comes between m and n, because a
  // directory's contents follow it at once.
  std::vector<std::pair<std::string, EntryType>> want = {
      {t.path(), EntryType::Directory},
      {t / "B", EntryType::File},
      {t / "a", EntryType::File},
      {t / "empty", EntryType::Directory},
      {m, EntryType::Directory},
      {inner, EntryType::Directory},
      {testfs::join(inner, "deep"), EntryType::File},
      {testfs::join(m, "z"), EntryType::File},
      {t / "n", EntryType::File},
      {t / aUmlaut, EntryType::File},
      {t / fullwidthA, EntryType::File},
      {t / emoji, EntryType::File},
  };
  EXPECT_EQ(pathsAndTypes(walkAll(t.path())), want);
}

// Names alike in their first eight bytes, or one a prefix of another
// around the eighth byte, still come in byte order, high bytes last.
TEST(WalkTree, LongNamesAlikeAtTheStartInByteOrder) {
  TempDir t;
  ASSERT_FALSE(t.path().empty());
  // No two names differ only in case, so a case-insensitive file system keeps them all apart. The
  // literal starting with C3 A4 is split because a hex escape takes in every hex digit after it
  // and would swallow "bcdef".
  const std::vector<std::string> names = {
      "abcdefghi",
      "abcdefgh",
      "abcdefg",
      "abcdefghZ",
      "abcdefgha",
      "abcdefgh\xC3\xA4",
      "abcdefgh-long",
      "abcdefgh-longer",
      "abcdefgh-lon",
      "abcdefgi",
      "abcdefg\xC3\xA4",
      "\xC3\xA4"
      "bcdefgh",
      "a",
      "abcdefgh-long-2",
      "Abcdefghij",
  };
  for (const std::string& name : names) ASSERT_TRUE(testfs::writeFile(t / name, "x"));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());  // std::string compares as unsigned bytes
  // Every file lies directly in the root, so sorting the bare names and adding the same prefix
  // afterwards gives the walk's order, with the root itself in front.
  std::vector<std::string> want = {t.path()};
  for (const std::string& name : sorted) want.push_back(t / name);
  std::vector<std::string> got;
  for (const Visit& v : walkAll(t.path())) got.push_back(v.path);
  EXPECT_EQ(got, want);
}

TEST(WalkTree, ReportsFileSizes) {
  TempDir t;
  ASSERT_TRUE(testfs::writeFile(t / "empty.pem", ""));
  ASSERT_TRUE(testfs::writeFile(t / "five.pem", "12345"));
  std::vector<Visit> visits = walkAll(t.path());
  // Index 0 is the root directory; the files follow as "empty.pem" and "five.pem", e before f. The
  // count must be asserted first, since the checks below index the vector.
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[1].path, t / "empty.pem");
  EXPECT_EQ(visits[1].size, 0u);
  EXPECT_EQ(visits[2].path, t / "five.pem");
  EXPECT_EQ(visits[2].size, 5u);
}

TEST(WalkTree, RootThatIsAFileIsTheOnlyEntry) {
  TempDir t;
  std::string file = t / "x.pem";
  ASSERT_TRUE(testfs::writeFile(file, "abc"));
  std::vector<Visit> visits = walkAll(file);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].path, file);
  EXPECT_EQ(visits[0].type, EntryType::File);
  EXPECT_EQ(visits[0].size, 3u);
}

// A root that cannot be examined is reported to the visitor as an Error entry, while walkTree
// still returns true. Callers therefore learn of it from the entry and not from the return value.
TEST(WalkTree, MissingRootIsOneErrorEntryNotAFailedWalk) {
  TempDir t;
  std::string missing = t / "missing";
  bool ok = false;
  std::vector<Visit> visits = walkAll(missing, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].path, missing);
  EXPECT_EQ(visits[0].type, EntryType::Error);
  EXPECT_NE(visits[0].error.find(missing), std::string::npos) << visits[0].error;
  // System messages can end in a line break, as those of Windows do; the error must stay a single
  // line.
  EXPECT_EQ(visits[0].error.find('\n'), std::string::npos);
}

TEST(WalkTree, RootEndingInSeparatorIsNotDoubled) {
  TempDir t;
  ASSERT_TRUE(testfs::writeFile(t / "a", ""));
  std::string root = testfs::join(t.path(), "");  // the path and one separator
  // If join added nothing, the walk would get an ordinary root and the test would prove nothing.
  ASSERT_NE(root, t.path());
  std::vector<Visit> visits = walkAll(root);
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[0].path, root);
  // The child's path is the root as given plus the name: no second separator, and the one the
  // caller wrote is kept.
  EXPECT_EQ(visits[1].path, root + "a");
}

// Stopping is no failure: walkTree returns true although c and d were never reported.
TEST(WalkTree, VisitorEndsTheWalkAtOnce) {
  TempDir t;
  for (const char* name : {"a", "b", "c", "d"}) ASSERT_TRUE(testfs::writeFile(t / name, ""));
  std::vector<std::string> seen;
  std::string err;
  EXPECT_TRUE(walkTree(
      t.path(),
      [&](const WalkEntry& e) {
        seen.push_back(e.path);
        // The path is recorded before this returns false, so b itself is still in the list.
        return e.path != t / "b";
      },
      &err));
  EXPECT_EQ(seen, (std::vector<std::string>{t.path(), t / "a", t / "b"}));
}

TEST(WalkTree, RootHoldingNulByteFailsTheWalk) {
  int visits = 0;
  std::string err;
  // The explicit length of 3 keeps the NUL and the "b" after it; built from the literal alone the
  // string would end at "a" and be a valid path.
  EXPECT_FALSE(walkTree(
      std::string("a\0b", 3),
      [&](const WalkEntry&) {
        ++visits;
        return true;
      },
      &err));
  // Unlike a missing root, which gives one Error entry, this one fails before the visitor is
  // called at all.
  EXPECT_EQ(visits, 0);
  EXPECT_FALSE(err.empty());
}

// Links are reported as themselves and never entered, whatever they
// point at: a directory, a file, nothing, each other.
TEST(WalkTree, LinksAreNotFollowed) {
  TempDir t;
  std::string dir = t / "dir";
  ASSERT_TRUE(testfs::makeDir(dir));
  ASSERT_TRUE(testfs::writeFile(testfs::join(dir, "inside.pem"), "x"));
  // Making a link may be refused, for example for want of a privilege on Windows. The first link
  // decides whether the test runs; after that the others must succeed.
  if (!testfs::makeSymlink(dir, t / "to-dir")) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(testfs::makeSymlink(testfs::join(dir, "inside.pem"), t / "to-file.pem"));
  ASSERT_TRUE(testfs::makeSymlink(t / "nothing", t / "dangling.pem"));
  ASSERT_TRUE(testfs::makeSymlink(t / "loop-b", t / "loop-a"));
  ASSERT_TRUE(testfs::makeSymlink(t / "loop-a", t / "loop-b"));
  // This link leads back to the root, so a walk that followed links would go round in a circle.
  ASSERT_TRUE(testfs::makeSymlink(t.path(), testfs::join(dir, "up")));

  std::vector<Visit> visits = walkAll(t.path());
  std::vector<std::pair<std::string, EntryType>> want = {
      {t.path(), EntryType::Directory},
      {t / "dangling.pem", EntryType::Link},
      {dir, EntryType::Directory},
      {testfs::join(dir, "inside.pem"), EntryType::File},
      {testfs::join(dir, "up"), EntryType::Link},
      {t / "loop-a", EntryType::Link},
      {t / "loop-b", EntryType::Link},
      {t / "to-dir", EntryType::Link},
      {t / "to-file.pem", EntryType::Link},
  };
  // In this order visits[7] is "to-dir", after the root, "dangling.pem", "dir" with its two
  // entries, and the two loop links.
  EXPECT_EQ(pathsAndTypes(visits), want);
  // A link's size is its own: the length of the path it holds.
  EXPECT_EQ(visits[7].size, dir.size());
}

TEST(WalkTree, RootThatIsALinkToADirectoryIsNotEntered) {
  TempDir t;
  std::string dir = t / "dir";
  ASSERT_TRUE(testfs::makeDir(dir));
  ASSERT_TRUE(testfs::writeFile(testfs::join(dir, "a.pem"), "x"));
  if (!testfs::makeSymlink(dir, t / "link")) GTEST_SKIP() << "no symbolic links here";
  std::vector<Visit> visits = walkAll(t / "link");
  // A walk that entered the link would report "a.pem" as a second entry.
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].type, EntryType::Link);
}

// Windows entries as FindFirstFileExW describes them: attributes, and the
// reparse tag when FILE_ATTRIBUTE_REPARSE_POINT (0x400) is set.
TEST(WindowsEntryType, OnlyNameSurrogatesAreLinks) {
  // The tags expected to be links, such as 0xA000000C, have bit 0x20000000 set, which marks a name
  // surrogate; 0x9000701A, 0x9000001A and 0x80000013 lack it and keep the type their attributes
  // give. The row with a tag but no 0x400 matters because the Windows listing passes on its tag
  // field without looking at the attributes first.
  struct Case {
    const char* what;
    uint32_t attributes, tag;
    EntryType type;
  } cases[] = {
      {"file", 0x20, 0, EntryType::File},
      {"directory", 0x10, 0, EntryType::Directory},
      {"device", 0x40, 0, EntryType::Other},
      {"tag without the reparse attribute is no tag", 0x10, 0xA000000C, EntryType::Directory},
      {"symbolic link to a directory", 0x410, 0xA000000C, EntryType::Link},
      {"symbolic link to a file", 0x420, 0xA000000C, EntryType::Link},
      {"junction", 0x410, 0xA0000003, EntryType::Link},
      {"WSL symbolic link", 0x420, 0xA000001D, EntryType::Link},
      {"cloud-synced directory", 0x410, 0x9000701A, EntryType::Directory},
      {"cloud placeholder file", 0x420, 0x9000001A, EntryType::File},
      {"deduplicated file", 0x420, 0x80000013, EntryType::File},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowsEntryType(c.attributes, c.tag), c.type) << c.what;
  }
}

// Opening a FIFO for reading can block until a writer comes, so a caller must be able to tell it
// from a file even when its name looks like one.
TEST(WalkTree, FifoIsReportedAsOther) {
  TempDir t;
  if (!testfs::makeFifo(t / "x.pem")) GTEST_SKIP() << "no FIFOs here";
  std::vector<Visit> visits = walkAll(t.path());
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[1].type, EntryType::Other);
}

TEST(WalkTree, UnlistableDirectoryIsOneErrorEntryAndTheWalkGoesOn) {
  // A superuser, for one, could list the locked directory anyway, and no Error entry would appear.
  if (testfs::ignoresPermissions()) GTEST_SKIP() << "permission bits do not bind this process";
  TempDir t;
  std::string locked = t / "b-locked";
  ASSERT_TRUE(testfs::writeFile(t / "a", ""));
  ASSERT_TRUE(testfs::makeDir(locked));
  ASSERT_TRUE(testfs::writeFile(testfs::join(locked, "hidden.pem"), ""));
  ASSERT_TRUE(testfs::writeFile(t / "c", ""));
  // This has to follow the writing of "hidden.pem", since nothing can be created inside once the
  // bits are gone.
  ASSERT_TRUE(testfs::setMode(locked, 0));

  std::vector<Visit> visits = walkAll(t.path());
  // The bits go back as soon as the walk is over, because a directory without them cannot be
  // listed or emptied.
  testfs::setMode(locked, 0700);
  // The locked directory appears once, as Error in place of Directory, so its listing must have
  // been tried before it was reported.
  std::vector<std::pair<std::string, EntryType>> want = {
      {t.path(), EntryType::Directory},
      {t / "a", EntryType::File},
      {locked, EntryType::Error},
      {t / "c", EntryType::File},
  };
  EXPECT_EQ(pathsAndTypes(visits), want);
  EXPECT_NE(visits[2].error.find(locked), std::string::npos) << visits[2].error;
}

// Without sizes the walk takes each type from the listing: it must report
// the same entries, as the same types, as a walk that examines each one.
TEST(WalkTree, TypesFromTheListingAgreeWithExaminedTypes) {
  TempDir t;
  std::string dir = t / "dir";
  ASSERT_TRUE(testfs::makeDir(dir));
  ASSERT_TRUE(testfs::makeDir(testfs::join(dir, "inner")));
  ASSERT_TRUE(testfs::writeFile(testfs::join(testfs::join(dir, "inner"), "deep.pem"), "x"));
  ASSERT_TRUE(testfs::writeFile(testfs::join(dir, "file.pem"), "abc"));
  ASSERT_TRUE(testfs::writeFile(t / "top.crt", ""));
  // Links and FIFOs are optional here: without them the rest of the tree is still compared.
  bool links = testfs::makeSymlink(dir, t / "to-dir");
  if (links) {
    ASSERT_TRUE(testfs::makeSymlink(t / "top.crt", testfs::join(dir, "to-file.pem")));
  }
  bool fifos = testfs::makeFifo(t / "fifo.pem");

  std::vector<std::pair<std::string, EntryType>> examined = pathsAndTypes(walkAll(t.path()));
  EXPECT_EQ(walkWith(t.path(), withoutSizes()), examined);
  // Guards against two walks that agree on an incomplete list. The six are the root, "dir",
  // "inner", "deep.pem", "file.pem" and "top.crt"; with two links and a FIFO there are nine.
  EXPECT_EQ(examined.size(), 6u + (links ? 2 : 0) + (fifos ? 1 : 0));
  // A root that is a file, or a link, is still the only entry.
  EXPECT_EQ(walkWith(t / "top.crt", withoutSizes()),
            (std::vector<std::pair<std::string, EntryType>>{{t / "top.crt", EntryType::File}}));
  if (links) {
    EXPECT_EQ(walkWith(t / "to-dir", withoutSizes()),
              (std::vector<std::pair<std::string, EntryType>>{{t / "to-dir", EntryType::Link}}));
  }
}

// Deeper than the walk keeps directories open: after coming back up, the
// rest of every level is still walked, in order, with or without sizes.
TEST(WalkTree, DeepTreeIsWalkedWholeAtEveryLevel) {
  constexpr int kDepth = 80;
  TempDir t;
  // Ends up holding 81 paths, the root and 80 nested directories; the last of them stays empty.
  std::vector<std::string> levels = {t.path()};
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_TRUE(testfs::writeFile(testfs::join(levels.back(), "f"), "x"));
    levels.push_back(testfs::join(levels.back(), "d"));
    ASSERT_TRUE(testfs::makeDir(levels.back()));
  }
  std::vector<std::pair<std::string, EntryType>> want;
  // "d" sorts before "f", so the walk goes down to the bottom before it reports any file. The
  // files then come from the deepest level up, 79 to 0, which makes 161 entries in all.
  for (const std::string& level : levels) want.emplace_back(level, EntryType::Directory);
  for (int i = kDepth - 1; i >= 0; --i) {
    want.emplace_back(testfs::join(levels[static_cast<size_t>(i)], "f"), EntryType::File);
  }
  EXPECT_EQ(walkWith(t.path(), WalkOptions{}), want);
  EXPECT_EQ(walkWith(t.path(), withoutSizes()), want);
}

// Every directory the walk opens is closed again, however the walk ends:
// at its end, when the visitor stops it deep inside, when a listing fails.
TEST(WalkTree, LeavesNoDirectoryOpen) {
  // This first count only tells whether counting works here; the one to compare with is taken
  // after the tree is built.
  int before = testfs::openDescriptorCount();
  if (before < 0) GTEST_SKIP() << "open descriptors cannot be counted here";
  TempDir t;
  std::string dir = t.path();
  for (int i = 0; i < 70; ++i) {
    dir = testfs::join(dir, "d");
    ASSERT_TRUE(testfs::makeDir(dir));
  }
  ASSERT_TRUE(testfs::writeFile(testfs::join(dir, "x.pem"), "x"));
  // Sorts after "d" in the root, so that an early stop below leaves an entry unvisited at the top
  // as well.
  ASSERT_TRUE(testfs::writeFile(t / "z.pem", "x"));
  before = testfs::openDescriptorCount();
  for (bool sizes : {true, false}) {
    WalkOptions options;
    options.sizes = sizes;
    // The first value matches no reported path, so that walk runs to its end. The second stops at
    // the file under 70 nested directories, the third at the deepest directory itself, before its
    // contents are reported. Each is done with and without sizes.
    for (const std::string& stopAt : {std::string(), testfs::join(dir, "x.pem"), dir}) {
      std::string err;
      EXPECT_TRUE(walkTree(
          t.path(), options, [&](const WalkEntry& e) { return e.path != stopAt; }, &err))
          << err;
      EXPECT_EQ(testfs::openDescriptorCount(), before) << "stopped at " << stopAt;
    }
  }
}

}  // namespace
}  // namespace platform
