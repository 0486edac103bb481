#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/env.h"
#include "platform/fake_powershell_testutil.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

bool onWindows() { return searchPathSeparator() == ';'; }

// Splits a command line's arguments by the rules of the Windows runtime's
// parser: blanks and tabs separate arguments outside quotes; 2n backslashes
// before a quote give n and the quote opens or closes; 2n+1 backslashes
// before a quote give n and a literal quote; other backslashes are literal.
std::vector<std::string> parseWindowsArgs(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
          arg.push_back(line[i++]);
        }
      }
    }
    args.push_back(arg);
  }
}

const char kScriptLike[] =
    "Get-ChildItem -Path 'Cert:\\CurrentUser\\My','Cert:\\LocalMachine\\CA' | ForEach-Object { "
    "[Convert]::ToBase64String($_.RawData) }";

TEST(QuoteWindowsArg, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"C:\\dir\\file", "C:\\dir\\file"},              // backslashes alone stay as they are
      {"a\\\\b c", "\"a\\\\b c\""},                    // not before a quote: not doubled
      {"say \"hi\"", "\"say \\\"hi\\\"\""},            // quotes escaped
      {"a\\\"b", "\"a\\\\\\\"b\""},                    // backslash before a quote doubled, plus one
      {"dir with space\\", "\"dir with space\\\\\""},  // before the closing quote: doubled
      {"\\\\", "\\\\"},
      {"\"", "\"\\\"\""},
      {"-NoProfile", "-NoProfile"},
      {kScriptLike, std::string("\"") + kScriptLike + "\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteWindowsArg(c.in), c.want) << c.in;
  }
}

TEST(QuoteWindowsArg, RoundTripsThroughTheParser) {
  std::vector<std::string> args = {"",
                                   "x",
                                   "a b",
                                   " lead",
                                   "trail ",
                                   "\"",
                                   "\"\"",
                                   "\\",
                                   "\\\\\"",
                                   "a\\",
                                   "a \\",
                                   "a\\\\ \"b\"",
                                   "end\\\\",
                                   "\t",
                                   "multi\nline",
                                   "quote\"in the middle",
                                   "caf\xc3\xa9 \xe2\x82\xac",
                                   kScriptLike};
  std::string line = windowsCommandLine("C:\\Program Files\\p.exe", args);
  EXPECT_EQ(line.rfind("\"C:\\Program Files\\p.exe\" ", 0), 0u) << line;
  std::vector<std::string> parsed = parseWindowsArgs(line);
  ASSERT_FALSE(parsed.empty());
  EXPECT_EQ(parsed[0], "C:\\Program Files\\p.exe");
  EXPECT_EQ(std::vector<std::string>(parsed.begin() + 1, parsed.end()), args);
  // Single blanks between arguments.
  EXPECT_EQ(windowsCommandLine("p", {"a", "b c", ""}), "\"p\" a \"b c\" \"\"");
}

std::string nulJoined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += a + '\0';
  return out;
}

struct Outcome {
  bool ok;
  std::string output, err;
  milliseconds took;
};

Outcome run(milliseconds limit, const std::string& program,
            const std::vector<std::string>& args = {}) {
  Outcome r;
  Clock::time_point start = Clock::now();
  r.ok = runLimited(limit, program, args, &r.output, &r.err);
  r.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  return r;
}

class RunLimited : public ::testing::Test {
 protected:
  FakeDir fake;
  ScopedPath path{{fake.str()}};
};

TEST_F(RunLimited, PassesArgumentsUnchanged) {
  fake.script("args got\n");
  std::vector<std::string> args = {"-NoProfile",    "",     "two words",   "\"quoted\"",
                                   "back\\slash\\", "\\\"", "caf\xc3\xa9", kScriptLike};
  Outcome r = run(milliseconds(20000), "powershell.exe", args);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fake.readFile("got"), nulJoined(args));
}

TEST_F(RunLimited, RefusesArgumentsWithNulBytes) {
  fake.script("args got\n");
  Outcome r = run(milliseconds(20000), "powershell.exe", {"ok", std::string("cut\0short", 9)});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "argument holds a NUL byte");
  EXPECT_FALSE(fake.ran());
}

TEST_F(RunLimited, CapturesOutputBytesExactly) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += "line\r\nline\n\n";
  fake.writeFile("data", bytes);
  fake.script("cat data\n");
  Outcome r = run(milliseconds(20000), "powershell.exe");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.output, bytes);
}

TEST_F(RunLimited, NullInputAndInheritedEnvironment) {
  ASSERT_TRUE(setEnv("KORVANEL_PROCESS_TEST", "inherited value"));
  fake.script("stdin\nenv KORVANEL_PROCESS_TEST\n");
  Outcome r = run(milliseconds(20000), "powershell.exe");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.output, "stdin 0\ninherited value\n");
}

TEST_F(RunLimited, DrainsAndDropsStandardError) {
  // Far more than a pipe holds: a runner that did not read standard error
  // would wait for the deadline.
  fake.script("err 8388608\nout 10\n");
  Outcome r = run(milliseconds(20000), "powershell.exe");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.output, std::string(10, 'A'));
}

TEST_F(RunLimited, ExitStatus) {
  struct Case {
    int status;
    bool ok;
    std::string err;
  } cases[] = {{0, true, ""},
               {1, false, "exit status 1"},
               {3, false, "exit status 3"},
               {255, false, "exit status 255"}};
  for (const Case& c : cases) {
    fake.script("out 5\nexit " + std::to_string(c.status) + "\n");
    Outcome r = run(milliseconds(20000), "powershell.exe");
    EXPECT_EQ(r.ok, c.ok) << c.status;
    EXPECT_EQ(r.err, c.err);
    // The output is returned with the outcome; callers decide what to use.
    EXPECT_EQ(r.output, "AAAAA");
  }
}

TEST_F(RunLimited, OutputCap) {
  struct Case {
    std::string script;
    bool ok;
    std::string err;
    size_t size;
  } cases[] = {
      {"out 26214400\n", true, "", kMaxProgramOutput},
      {"out 26214401\n", false, "collector output exceeded 25 MB", 0},
      // The cap wins over the program's own outcome.
      {"out 26214401\nexit 3\n", false, "collector output exceeded 25 MB", 0},
      {"out 26214400\nexit 3\n", false, "exit status 3", kMaxProgramOutput},
  };
  for (const Case& c : cases) {
    fake.script(c.script);
    Outcome r = run(milliseconds(60000), "powershell.exe");
    EXPECT_EQ(r.ok, c.ok) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_EQ(r.output.size(), c.size) << c.script;
  }
}

TEST_F(RunLimited, StopsReadingAndKillsPastTheCap) {
  // Without the kill this would run for a minute, and without the stop the
  // runner would hold a gigabyte.
  fake.script("out 1073741824\nsleep 60000\n");
  Outcome r = run(milliseconds(60000), "powershell.exe");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "collector output exceeded 25 MB");
  EXPECT_TRUE(r.output.empty());
  EXPECT_LT(r.took, milliseconds(30000));
}

TEST_F(RunLimited, DeadlineKillsProgramAndWhatItStarted) {
  const char* scripts[] = {
      "out 3\nsleep 30000\n",
      // A grandchild holding the output pipe must neither keep the run
      // waiting nor outlive it, whether the child waits too or has ended.
      "grandchild 2000\nsleep 30000\n",
      "grandchild 2000\nexit 0\n",
  };
  for (const char* script : scripts) {
    fake.script(script);
    Outcome r = run(milliseconds(500), "powershell.exe");
    EXPECT_FALSE(r.ok) << script;
    EXPECT_EQ(r.err, "exit status 1") << script;
    EXPECT_LT(r.took, milliseconds(1800)) << script;
  }
  // A grandchild that survived would create its file after its 2 seconds.
  std::this_thread::sleep_for(milliseconds(3000));
  EXPECT_FALSE(fs::exists(fake.path() / "held"));
}

// Lookup on the search path.
TEST(RunLimitedLookup, RefusesMatchesRelativeToTheCurrentDirectory) {
  FakeDir fake;
  FakeDir empty(false);
  fs::path parent = fake.path().parent_path();
  std::string name = fake.path().filename().string();
  struct Case {
    const char* what;
    fs::path cwd;
    std::vector<std::string> path;
  } cases[] = {
      {"relative entry", parent, {name}},
      {"relative entry with dot",
       parent,
       {std::string(".") + char(fs::path::preferred_separator) + name}},
      {"empty entry", fake.path(), {"", empty.str()}},
      {"trailing empty entry", fake.path(), {empty.str(), ""}},
      {"dot entry", fake.path(), {"."}},
  };
  for (const Case& c : cases) {
    ScopedCwd cwd(c.cwd);
    ScopedPath path(c.path);
    Outcome r = run(milliseconds(20000), "powershell.exe");
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.err.find("relative to the current directory; refused"), std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_FALSE(fake.ran()) << c.what;
  }
}

TEST(RunLimitedLookup, NeverSearchesTheCurrentDirectoryImplicitly) {
  FakeDir fake;
  FakeDir empty(false);
  ScopedCwd cwd(fake.path());
  ScopedPath path({empty.str()});
  Outcome r = run(milliseconds(20000), "powershell.exe");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.err.find("powershell.exe"), std::string::npos) << r.err;
  EXPECT_FALSE(fake.ran());
}

TEST(RunLimitedLookup, LaterAbsoluteEntryWins) {
  FakeDir relative;
  FakeDir absolute;
  absolute.script("out 2\n");
  ScopedCwd cwd(relative.path().parent_path());
  ScopedPath path({"", relative.path().filename().string(), absolute.str()});
  Outcome r = run(milliseconds(20000), "powershell.exe");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.output, "AA");
  EXPECT_TRUE(absolute.ran());
  EXPECT_FALSE(relative.ran());
}

TEST(RunLimitedLookup, FirstAbsoluteMatchWins) {
  FakeDir first, second;
  first.script("out 1\n");
  second.script("out 2\n");
  ScopedPath path({first.str(), second.str()});
  Outcome r = run(milliseconds(20000), "powershell.exe");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.output, "A");
  EXPECT_FALSE(second.ran());
}

TEST(RunLimitedLookup, NotFound) {
  FakeDir empty(false);
  ScopedPath path({empty.str()});
  Outcome r = run(milliseconds(20000), "powershell.exe");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "program \"powershell.exe\" not found on the executable search path");
  EXPECT_EQ(r.output, "");
}

TEST(RunLimitedLookup, NamesWithASeparator) {
  FakeDir fake;
  fake.script("out 4\n");
  FakeDir empty(false);
  ScopedPath path({empty.str()});
  // An absolute path is run as it is, without a search.
  Outcome r = run(milliseconds(20000), (fake.path() / "powershell.exe").string());
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.output, "AAAA");

  // A relative one would depend on the current directory.
  fs::remove(fake.path() / "ran");
  ScopedCwd cwd(fake.path().parent_path());
  std::string relative = (fs::path(fake.path().filename()) / "powershell.exe").string();
  r = run(milliseconds(20000), relative);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "program \"" + relative + "\" is a relative path; refused");
  EXPECT_FALSE(fake.ran());
}

TEST(RunLimitedLookup, SkipsFilesThatAreNotExecutable) {
  if (onWindows()) GTEST_SKIP() << "no execute permission bit";
  FakeDir plain, fake;
  fs::permissions(plain.path() / "powershell.exe",
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  fake.script("out 1\n");
  ScopedPath path({plain.str(), fake.str()});
  Outcome r = run(milliseconds(20000), "powershell.exe");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(fake.ran());
}

TEST(RunLimitedLookup, WindowsExtensionsAndBatchFiles) {
  if (!onWindows()) GTEST_SKIP() << "PATHEXT and batch files are Windows matters";
  FakeDir fake;
  fake.script("out 1\n");
  fake.writeFile("tool.bat", "@echo hello\r\n");
  ScopedPath path({fake.str()});
  Outcome r = run(milliseconds(20000), "powershell");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.output, "A");
  for (const char* name : {"tool.bat", "tool"}) {
    r = run(milliseconds(20000), name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_NE(r.err.find("is a batch file; refused"), std::string::npos) << name << ": " << r.err;
  }
}

}  // namespace
}  // namespace platform
