// Running an external program under a deadline, capturing its output.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The most standard output runLimited accepts from a program (25 MiB).
inline constexpr size_t kMaxProgramOutput = 26214400;

// Runs program with args, without a shell, and waits for it to end.
//
// A name holding no path separator is looked up on the executable search
// path (on Windows also with the PATHEXT extensions). A match found only in
// the current directory or through a relative search-path entry (an empty
// entry counts as the current directory) is refused and never run; a later
// absolute entry still wins. A name holding a separator must be an absolute
// path. On Windows a batch file is refused, since only a command
// interpreter could run it.
//
// The child gets this process's environment, the null device as standard
// input and its own process group (Windows: job). Standard output is
// captured; standard error is read and discarded so that it never blocks
// the child. When limit passes while the program runs, the program and
// everything in its group are killed, which reads as "exit status 1". Once
// the program itself has ended, its output gets a grace of at most a second
// (never past limit) to reach its end, since a process it started may hold
// it open; then what is left of its group is killed, and the program's own
// outcome and output stand. Should this process be ended while the program
// runs (POSIX: by an interrupt, a termination request or a hangup whose
// action is the default one; Windows: in any way), the program's group is
// killed too, and this process ends as it would have.
//
// An argument holding a NUL byte cannot be passed and is an error; so is a
// program path holding one ("start <path up to it>: path contains a NUL
// byte").
//
// Returns true when the program exited with status 0. Otherwise *err is one
// line: a start error, "exit status N", or for a POSIX death by a signal
// "signal: <name>". *output holds what was captured, except when the
// program wrote more than kMaxProgramOutput bytes: then it is killed at
// once, *output is empty and *err is "collector output exceeded 25 MB",
// whatever the program's outcome.
[[nodiscard]] bool runLimited(std::chrono::milliseconds limit, const std::string& program,
                              const std::vector<std::string>& args, std::string* output,
                              std::string* err);

// The separator of the entries of PATH: ':' on POSIX, ';' on Windows.
char searchPathSeparator();

// One argument quoted for a Windows command line so that the runtime's
// parser (CommandLineToArgvW rules) yields it unchanged: left as it is when
// non-empty and free of blanks, tabs, line breaks and double quotes;
// otherwise wrapped in double quotes, with every double quote escaped by a
// backslash and the backslashes before a double quote (or the closing one)
// doubled.
std::string quoteWindowsArg(std::string_view arg);

// The command line for program and args: the program in double quotes (a
// Windows path holds none), then each argument quoted as above, joined by
// single blanks.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace platform
