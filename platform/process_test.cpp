#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/env.h"
#include "platform/fake_powershell_testutil.h"
#include "platform/process_parts.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Decided at run time from the path separator, so both branches of a test are compiled on each
// platform.
bool onWindows() { return searchPathSeparator() == ';'; }

// Splits a command line's arguments by the rules of the Windows runtime's
// parser: blanks and tabs separate arguments outside quotes; 2n backslashes
// before a quote give n and the quote opens or closes; 2n+1 backslashes
// before a quote give n and a literal quote; other backslashes are literal.
std::vector<std::string> parseWindowsArgs(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  // Each pass skips blanks and then reads one argument. The end is tested after the blanks, so
  // trailing blanks do not produce an extra empty argument.
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    // An opening quote is not a blank, so "" enters this loop, toggles quoting twice and leaves an
    // empty argument to be stored.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // The run of backslashes is counted before anything is stored, because its meaning depends
      // on whether a quote follows.
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // With three backslashes before a quote, 3 / 2 stores one backslash and the odd one makes
        // the quote literal. With two, one is stored and the quote toggles quoting.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else {
          // A quote does not end the argument: a"b c"d is read as the single argument ab cd.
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

// Holds blanks, single quotes, backslashes, a pipe and a dollar sign, but no double quote, and it
// does not end in a backslash. Quoting it therefore only has to wrap it, which the table below
// relies on.
const char kScriptLike[] =
    "Get-ChildItem -Path 'Cert:\\CurrentUser\\My','Cert:\\LocalMachine\\CA' | ForEach-Object { "
    "[Convert]::ToBase64String($_.RawData) }";

// Pins down when quotes are added (empty text, blank, tab, newline or quote) and how backslashes
// grow. For one backslash before a quote, the backslash is doubled to two and one more escapes the
// quote, so three stand before it.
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

// Reads the built line back with the parser above, so a quoting mistake shows as a changed, split
// or merged argument whatever form the quoting takes. The list mixes empty arguments, edge blanks
// and backslashes before quotes or at the end, where such mistakes would move the following
// boundaries.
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
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // program is quoted even when it needs no quotes, as "p" at the end of this test shows.
  EXPECT_EQ(line.rfind("\"C:\\Program Files\\p.exe\" ", 0), 0u) << line;
  std::vector<std::string> parsed = parseWindowsArgs(line);
  // Must stop the test on failure: parsed[0] and begin() + 1 below are invalid on an empty vector.
  ASSERT_FALSE(parsed.empty());
  EXPECT_EQ(parsed[0], "C:\\Program Files\\p.exe");
  EXPECT_EQ(std::vector<std::string>(parsed.begin() + 1, parsed.end()), args);
  // Single blanks between arguments.
  EXPECT_EQ(windowsCommandLine("p", {"a", "b c", ""}), "\"p\" a \"b c\" \"\"");
}

// Puts a NUL after each argument, the last one included, so boundaries and empty arguments stay
// visible: {"a", ""} becomes a, NUL, NUL, while an empty list gives an empty string.
std::string nulJoined(const std::vector<std::string>& args) {
  std::string out;
  // The NUL is added as a char. Written as the string literal "\0" it would count as empty text
  // and add nothing.
  for (const std::string& a : args) out += a + '\0';
  return out;
}

// What one call of runLimited gave back, plus the time it took as measured around the call.
struct Outcome {
  bool ok;
  std::string output, err;
  milliseconds took;
};

// The steady clock keeps the measured time free of changes to the system time. The time covers
// lookup, start and waiting together, and the cast drops fractions of a millisecond.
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
  // Must be declared before path, whose initializer reads it. Members are destroyed in reverse
  // order, so path goes before the directory it names.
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
  // The length 9 (3 + 1 + 5) is needed to get the NUL into the string; without it, construction
  // would stop after "cut".
  Outcome r = run(milliseconds(20000), "powershell.exe", {"ok", std::string("cut\0short", 9)});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "argument holds a NUL byte");
  // The refusal has to come before the start, not after a program has already seen a shortened
  // argument.
  EXPECT_FALSE(fake.ran());
}

TEST_F(RunLimited, CapturesOutputBytesExactly) {
  std::string bytes;
  // Each byte value occurs once, then come line ends of both kinds. A text-mode stream on Windows
  // would turn CR LF into LF and could stop at byte 26.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += "line\r\nline\n\n";
  fake.writeFile("data", bytes);
  fake.script("cat data\n");
  Outcome r = run(milliseconds(20000), "powershell.exe");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.output, bytes);
}

TEST_F(RunLimited, NullInputAndInheritedEnvironment) {
  // Set before the run, because a child receives its environment when it starts.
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
  // Only the ten bytes of standard output may appear; the 8 MiB sent to standard error must not be
  // mixed in.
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
  // The script is rewritten on each pass. The values run up to 255, the largest exit status POSIX
  // passes on through wait.
  for (const Case& c : cases) {
    fake.script("out 5\nexit " + std::to_string(c.status) + "\n");
    Outcome r = run(milliseconds(20000), "powershell.exe");
    EXPECT_EQ(r.ok, c.ok) << c.status;
    EXPECT_EQ(r.err, c.err);
    // The output is returned with the outcome; callers decide what to use.
    EXPECT_EQ(r.output, "AAAAA");
  }
}

// The cap is inclusive: 25 * 1024 * 1024 = 26214400 bytes succeed, and one byte more fails and
// returns no output at all.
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
  // Half the script's sleep of 60 seconds: a runner that waited for the program to end by itself
  // could not finish this early.
  EXPECT_LT(r.took, milliseconds(30000));
}

TEST_F(RunLimited, DeadlineKillsProgramAndWhatItStarted) {
  const char* scripts[] = {
      "out 3\nsleep 30000\n",
      // A grandchild holding the output pipe must neither keep the run
      // waiting nor outlive it while the child waits too.
      "grandchild 2000\nsleep 30000\n",
  };
  // Both scripts share one directory, but only the second starts a grandchild, so one look for
  // "held" after the loop is enough.
  for (const char* script : scripts) {
    fake.script(script);
    Outcome r = run(milliseconds(500), "powershell.exe");
    EXPECT_FALSE(r.ok) << script;
    // A kill at the deadline is reported as exit status 1 on each platform, not as a signal.
    EXPECT_EQ(r.err, "exit status 1") << script;
    // Below the grandchild's 2000 ms, so a run that waited for it to let go of the pipe would fail
    // here, while 1300 ms remain for slow starting and killing.
    EXPECT_LT(r.took, milliseconds(1800)) << script;
  }
  // A grandchild that survived would create its file after its 2 seconds.
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_FALSE(fs::exists(fake.path() / "held"));
}

// A program that has ended while something it started holds its output
// open: after a short grace for the output, the rest of its group is
// killed, and the program's own outcome and output stand.
TEST_F(RunLimited, ProgramThatEndedKeepsItsOutcomeWhenItsOutputIsHeld) {
  // Both an exit status of zero and another one are tried, since killing the leftover group must
  // not replace either.
  struct Case {
    const char* script;
    bool ok;
    std::string err;
  } cases[] = {
      {"out 3\ngrandchild 2000\nexit 0\n", true, ""},
      {"out 3\ngrandchild 2000\nexit 4\n", false, "exit status 4"},
  };
  for (const Case& c : cases) {
    fake.script(c.script);
    Outcome r = run(milliseconds(20000), "powershell.exe");
    EXPECT_EQ(r.ok, c.ok) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_EQ(r.output, "AAA") << c.script;
    // The grace, not the limit.
    EXPECT_GE(r.took, milliseconds(900)) << c.script;
    // Far above the grace of one second and well below the limit of 20 seconds, so waiting for the
    // limit would be noticed.
    EXPECT_LT(r.took, milliseconds(10000)) << c.script;
  }
  // The last grandchild would create its file 2 s after it started.
  std::this_thread::sleep_for(milliseconds(2200));
  // The grandchild was started before run() returned, so its 2 seconds have passed by the end of
  // the 2.2 second sleep.
  EXPECT_FALSE(fs::exists(fake.path() / "held")) << "a grandchild outlived the grace";
}

TEST_F(RunLimited, OutputHeldBrieflyAfterTheProgramEndedIsWaitedFor) {
  // The holder lets go within the grace, by ending: nothing is killed. The
  // program waits until the holder runs, so that the holder's 200 ms start
  // about when the program ends, however slowly programs start here.
  fake.script("out 2\ngrandchild 200\nwait-for holding\nexit 0\n");
  Outcome r = run(milliseconds(20000), "powershell.exe");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.output, "AA");
  // The holder creates this file when its time is up, so its presence shows that it was left to
  // end by itself.
  EXPECT_TRUE(fs::exists(fake.path() / "held"));
}

// When the agent itself is ended while a program runs, the program's group
// goes too (POSIX: it has a group of its own, which the terminal's signals
// miss; Windows: closing the job kills what is in it), and the agent ends as
// it would have. Here a copy of the stand-in acts as the agent.
TEST(RunLimitedEnded, AgentEndedWhileAProgramRuns) {
  FakeDir agent, program;
  program.script("grandchild 1500\ntouch started\nsleep 1500\ntouch slept\n");
  std::string programDir = program.str();
  // The agent ends itself only after "started" exists, so the program and its grandchild are
  // already running at that moment.
  agent.script("run " + programDir + " 20000\nwait-for " + (program.path() / "started").string() +
               "\nterminate\n");
  ScopedPath path({agent.str()});
  Outcome r = run(milliseconds(20000), "powershell.exe");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, onWindows() ? "exit status 1" : "signal: terminated");
  // These two checks give the later ones their meaning: if the program had never run, the missing
  // files would prove nothing.
  ASSERT_TRUE(program.ran());
  ASSERT_TRUE(fs::exists(program.path() / "started"));
  // Longer than the 1500 ms of both the program's sleep and its grandchild, so a survivor would
  // have created its file by now.
  std::this_thread::sleep_for(milliseconds(1800));
  EXPECT_FALSE(fs::exists(program.path() / "slept")) << "the program outlived the agent";
  EXPECT_FALSE(fs::exists(program.path() / "held")) << "its grandchild outlived the agent";
}

// The system's reason for refusing to start a file is one line, without
// the inserts of its message ("%1").
TEST_F(RunLimited, StartErrorOfAFileThatIsNotAProgram) {
  fake.writeFile("powershell.exe", std::string(4096, 'x'));
  // The lookup passes over files that are not executable. With the permission added, the file is
  // found and the failure comes from the attempt to start it.
  fs::permissions(fake.path() / "powershell.exe", fs::perms::owner_all, fs::perm_options::add);
  Outcome r = run(milliseconds(20000), "powershell.exe");
  EXPECT_FALSE(r.ok);
  std::string prefix = "start " + (fake.path() / "powershell.exe").string() + ": ";
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  // The reason's wording belongs to the system, so only its presence and shape are checked.
  EXPECT_GT(r.err.size(), prefix.size()) << r.err;
  EXPECT_EQ(r.err.find('%'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
}

// The lookup's policy, over a made-up set of files.
TEST(SearchProgram, Policy) {
  // Stands in for the disk, so Windows rules can be tested on POSIX and the other way round. The
  // relative files are there to be found and refused. D:\d\w.exe also serves the entry D:d, which
  // must not be read as D:\d.
  const std::set<std::string> files = {
      "/usr/bin/tool", "/opt/x/tool",       "./tool",           "rel/tool",
      "./local",       "C:\\bin\\tool.exe", ".\\tool.exe",      "C:\\Program Files\\p\\p.exe",
      "rel\\w.exe",    "D:\\d\\w.exe",      "\\\\srv\\s\\u.exe"};
  // Compares exact text, so a found path must be joined with the right separator and without
  // doubling it: "/usr/bin/" has to yield /usr/bin/tool.
  auto exists = [&](const std::string& path) { return files.count(path) > 0; };
  const std::string notFound = " not found on the executable search path";
  const std::string relative = " found only relative to the current directory; refused";
  // One lookup: names are the file names to try in a directory, with extensions already added.
  // Exactly one of found and err is filled in, depending on whether the lookup succeeds.
  struct Case {
    const char* what;
    PathSyntax syntax;
    std::string program, path;
    std::vector<std::string> names;
    std::string found, err;
  } cases[] = {
      {"first absolute match",
       PathSyntax::Posix,
       "tool",
       "/usr/bin:/opt/x",
       {"tool"},
       "/usr/bin/tool",
       ""},
      {"trailing separator", PathSyntax::Posix, "tool", "/usr/bin/", {"tool"}, "/usr/bin/tool", ""},
      {"later absolute entry wins over earlier relative ones",
       PathSyntax::Posix,
       "tool",
       ":rel:.:/opt/x",
       {"tool"},
       "/opt/x/tool",
       ""},
      {"empty entry",
       PathSyntax::Posix,
       "tool",
       "/nowhere::/elsewhere",
       {"tool"},
       "",
       "program \"tool\"" + relative},
      {"relative entry",
       PathSyntax::Posix,
       "tool",
       "rel",
       {"tool"},
       "",
       "program \"tool\"" + relative},
      {"empty list", PathSyntax::Posix, "tool", "", {"tool"}, "", "program \"tool\"" + relative},
      {"not found",
       PathSyntax::Posix,
       "tool",
       "/nowhere",
       {"tool"},
       "",
       "program \"tool\"" + notFound},
      {"POSIX: no implicit current directory",
       PathSyntax::Posix,
       "local",
       "/nowhere",
       {"local"},
       "",
       "program \"local\"" + notFound},
      {"absolute name", PathSyntax::Posix, "/opt/x/tool", "", {"/opt/x/tool"}, "/opt/x/tool", ""},
      {"absolute name of nothing",
       PathSyntax::Posix,
       "/opt/y/tool",
       "/usr/bin",
       {"/opt/y/tool"},
       "",
       "program \"/opt/y/tool\" is not an executable file"},
      {"relative name",
       PathSyntax::Posix,
       "rel/tool",
       "/usr/bin",
       {"rel/tool"},
       "",
       "program \"rel/tool\" is a relative path; refused"},
      {"empty name", PathSyntax::Posix, "", "/usr/bin", {""}, "", "empty program name"},
      {"Windows: extensions",
       PathSyntax::Windows,
       "tool",
       "C:\\bin",
       {"tool.com", "tool.exe"},
       "C:\\bin\\tool.exe",
       ""},
      {"Windows: quoted entry",
       PathSyntax::Windows,
       "p",
       "\"C:\\Program Files\\p\"",
       {"p.exe"},
       "C:\\Program Files\\p\\p.exe",
       ""},
      {"Windows: UNC entry",
       PathSyntax::Windows,
       "u",
       "\\\\srv\\s",
       {"u.exe"},
       "\\\\srv\\s\\u.exe",
       ""},
      {"Windows: the current directory is looked at first, never used",
       PathSyntax::Windows,
       "tool",
       "C:\\nowhere",
       {"tool.exe"},
       "",
       "program \"tool\"" + relative},
      {"Windows: but an absolute entry still wins",
       PathSyntax::Windows,
       "tool",
       "C:\\bin",
       {"tool.exe"},
       "C:\\bin\\tool.exe",
       ""},
      {"Windows: relative entry, then absolute",
       PathSyntax::Windows,
       "w",
       "rel;D:\\d",
       {"w.exe"},
       "D:\\d\\w.exe",
       ""},
      {"Windows: relative entry only",
       PathSyntax::Windows,
       "w",
       "rel;;C:\\nowhere",
       {"w.exe"},
       "",
       "program \"w\"" + relative},
      {"Windows: drive-relative entry",
       PathSyntax::Windows,
       "w",
       "D:d",
       {"w.exe"},
       "",
       "program \"w\"" + notFound},
      {"Windows: name relative to a drive",
       PathSyntax::Windows,
       "C:tool.exe",
       "C:\\bin",
       {"C:tool.exe"},
       "",
       "program \"C:tool.exe\" is a relative path; refused"},
      {"Windows: root-relative name",
       PathSyntax::Windows,
       "\\bin\\tool.exe",
       "C:\\bin",
       {"\\bin\\tool.exe"},
       "",
       "program \"\\bin\\tool.exe\" is a relative path; refused"},
      {"Windows: forward slashes",
       PathSyntax::Windows,
       "C:/bin/tool.exe",
       "",
       {"x"},
       "",
       "program \"C:/bin/tool.exe\" is not an executable file"},
  };
  for (const Case& c : cases) {
    std::string found, err;
    bool ok = searchProgram(c.syntax, c.program, c.path, c.names, exists, &found, &err);
    // Success is expected exactly when the case has no error text.
    EXPECT_EQ(ok, c.err.empty()) << c.what;
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
  }
}

TEST(RunTimes, GraceEndsASecondAfterTheProgramOrAtTheLimit) {
  // A fixed point in time takes the place of the real clock, so the 40 second limit is tested
  // without waiting.
  Clock::time_point t0{};
  // The empty second member means that the program has not ended yet, so reading may go on until
  // the limit.
  RunTimes times{t0 + milliseconds(40000), std::nullopt};
  EXPECT_EQ(times.readUntil(), t0 + milliseconds(40000));
  times.programEnded(t0 + milliseconds(100));
  EXPECT_EQ(times.readUntil(), t0 + milliseconds(1100));
  RunTimes late{t0 + milliseconds(40000), std::nullopt};
  // 39500 + 1000 would be 40500, past the limit, so the limit of 40000 holds.
  late.programEnded(t0 + milliseconds(39500));
  EXPECT_EQ(late.readUntil(), t0 + milliseconds(40000));

  // The first argument is the time to wait for, the second is now; a time that is reached or past
  // gives 0.
  EXPECT_EQ(msUntil(t0, t0), 0);
  EXPECT_EQ(msUntil(t0, t0 + milliseconds(1)), 0);
  EXPECT_EQ(msUntil(t0 + std::chrono::microseconds(10), t0), 1);  // rounded up
  // Rounding up adds one even to whole milliseconds: 5 becomes 6. A wait rounded down could end
  // just before its time.
  EXPECT_EQ(msUntil(t0 + milliseconds(5), t0), 6);
  // A year of 365 days is 31536000000 ms, too much for a 32-bit int, so the result is capped at
  // 2^30.
  EXPECT_EQ(msUntil(t0 + std::chrono::hours(24 * 365), t0), 1 << 30);
}

TEST(RunOutcome, Texts) {
  // When the first member is true, the number is the exit status; when it is false, the text
  // describes how the child ended.
  ChildExit zero{true, 0, ""}, three{true, 3, ""}, signaled{false, 0, "signal: killed"};
  // Larger than a 32-bit signed integer can hold; the status must come through as a positive
  // number.
  ChildExit large{true, 3221225477LL, ""};
  // The order of precedence: overflow beats everything, then a kill at the deadline or a failed
  // read gives exit status 1 even if the child reported zero. Only after that does the child's own
  // end count, also when the grace ran out.
  struct Case {
    PumpEnd end;
    bool killedAtDeadline;
    ChildExit exit;
    bool ok;
    std::string err;
    bool keepsOutput;
  } cases[] = {
      {PumpEnd::EndOfFile, false, zero, true, "", true},
      {PumpEnd::EndOfFile, false, three, false, "exit status 3", true},
      {PumpEnd::EndOfFile, false, large, false, "exit status 3221225477", true},
      {PumpEnd::EndOfFile, false, signaled, false, "signal: killed", true},
      {PumpEnd::EndOfFile, true, zero, false, "exit status 1", true},
      {PumpEnd::Deadline, false, signaled, false, "exit status 1", true},
      {PumpEnd::Failed, false, zero, false, "exit status 1", true},
      {PumpEnd::GraceOver, false, zero, true, "", true},
      {PumpEnd::GraceOver, false, three, false, "exit status 3", true},
      {PumpEnd::Overflow, false, zero, false, "collector output exceeded 25 MB", false},
      {PumpEnd::Overflow, true, three, false, "collector output exceeded 25 MB", false},
  };
  for (const Case& c : cases) {
    std::string output = "listing", err;
    EXPECT_EQ(runOutcome(c.end, c.killedAtDeadline, c.exit, &output, &err), c.ok) << c.err;
    EXPECT_EQ(err, c.err);
    // Only overflow clears the output; other failures leave it in place for the caller.
    EXPECT_EQ(output, c.keepsOutput ? "listing" : "") << c.err;
  }
}

TEST_F(RunLimited, RefusesAProgramPathWithANulByte) {
  Outcome r = run(milliseconds(20000), (fake.path() / "powershell.exe").string() + '\0' + "x");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err,
            "start " + (fake.path() / "powershell.exe").string() + ": path contains a NUL byte");
  EXPECT_FALSE(fake.ran());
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
    // The match exists and would be runnable, so this shows that it was refused and not merely
    // reported.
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
  // Only the name is compared because the texts differ: by the policy table, POSIX reports the
  // program as not found, while Windows reports a match relative to the current directory.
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
  // The two scripts write different amounts, so the output alone tells which program ran.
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
  // With nothing to find on the search path, the run below can succeed only through the absolute
  // path itself.
  ScopedPath path({empty.str()});
  // An absolute path is run as it is, without a search.
  Outcome r = run(milliseconds(20000), (fake.path() / "powershell.exe").string());
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.output, "AAAA");

  // A relative one would depend on the current directory.
  fs::remove(fake.path() / "ran");
  ScopedCwd cwd(fake.path().parent_path());
  // The file does exist at this path from the new current directory, so the refusal is due to the
  // form of the name.
  std::string relative = (fs::path(fake.path().filename()) / "powershell.exe").string();
  r = run(milliseconds(20000), relative);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "program \"" + relative + "\" is a relative path; refused");
  EXPECT_FALSE(fake.ran());
}

TEST(RunLimitedLookup, SkipsFilesThatAreNotExecutable) {
  if (onWindows()) GTEST_SKIP() << "no execute permission bit";
  FakeDir plain, fake;
  // Clears the execute bit for owner, group and others, since even root may execute a file as soon
  // as one of them is set.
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
  // Given without its extension, the name must still lead to powershell.exe.
  Outcome r = run(milliseconds(20000), "powershell");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.output, "A");
  // One name gives the extension and the other reaches the same file through the lookup, so the
  // refusal must depend on the file found. Batch files are run by cmd.exe, which reads its command
  // line by rules other than those the quoting above follows.
  for (const char* name : {"tool.bat", "tool"}) {
    r = run(milliseconds(20000), name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_NE(r.err.find("is a batch file; refused"), std::string::npos) << name << ": " << r.err;
  }
}

}  // namespace
}  // namespace platform
