// The pieces of runLimited. The flow, the program lookup's policy, the
// deadline arithmetic, the argument checks and the outcome text are the
// same on every system (process.cpp); each system file provides the child
// itself: spawn, pump, kill and reap.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deadline.h"

namespace platform {

// How long the output of a program that has ended may stay open, held by
// something it started, before what is left of its group is killed.
inline constexpr std::chrono::milliseconds kOutputGrace{1000};

// The deadlines of one run: the limit, and once the program itself has
// ended, the end of the grace for its output (never past the limit).
struct RunTimes {
  Clock::time_point limit;
  std::optional<Clock::time_point> grace;

  void programEnded(Clock::time_point now) {
    grace = now + kOutputGrace < limit ? now + kOutputGrace : limit;
  }
  // Until when the output is read.
  Clock::time_point readUntil() const { return grace ? *grace : limit; }
};

// The forms of path the lookup knows.
enum class PathSyntax { Posix, Windows };

// The entries of a list such as PATH, split at ':' (POSIX) or ';'
// (Windows, where an entry may also be wrapped in double quotes, which are
// removed). Empty entries are kept.
std::vector<std::string_view> splitSearchList(PathSyntax syntax, std::string_view list);

// The policy of the program lookup, over the search path's text, the file
// names to try in each directory (on Windows the PATHEXT forms) and a check
// that a file is there and may be run:
// - an empty program is refused;
// - a name holding a path separator (Windows: also a colon) must be an
//   absolute path of a file that exists, and is used as it is;
// - otherwise each entry of the list is tried in order, an empty entry as
//   the current directory, and on Windows with the surrounding double quotes
//   removed and the current directory tried first, as the system would; the
//   first match in an absolute entry wins, and a match only in the current
//   directory or through a relative entry is refused.
// On success *found is the path to run; otherwise *err is the error text.
bool searchProgram(PathSyntax syntax, std::string_view program, std::string_view searchPath,
                   const std::vector<std::string>& names,
                   const std::function<bool(const std::string& path)>& exists, std::string* found,
                   std::string* err);

// How the reading of a program's output ended.
enum class PumpEnd {
  EndOfFile,  // both pipes reached their end
  Deadline,   // the limit passed while the program ran
  GraceOver,  // the program had ended; its output stayed open too long
  Overflow,   // more than kMaxProgramOutput bytes
  Failed,     // waiting failed: the outcome is unknown
};

// What a program came to, once reaped.
struct ChildExit {
  bool exited = false;  // ended by itself with status
  long long status = 0;
  std::string failure;  // otherwise: "signal: killed", "wait: <message>", ...
};

// runLimited's result from how the run went: true for an exit status of 0.
// Overflow wins over everything and empties *output; a kill at the deadline
// reads "exit status 1"; then the failure text, then "exit status N".
bool runOutcome(PumpEnd end, bool killedAtDeadline, const ChildExit& exit, std::string* output,
                std::string* err);

// The system's side. A Child is the started program with its pipes and its
// process group (Windows: job); destroying it releases them.
struct Child;
struct ChildDeleter {
  void operator()(Child* child) const;
};
using ChildPtr = std::unique_ptr<Child, ChildDeleter>;

// Looks program up (searchProgram) and starts it with args, standard input
// on the null device and its output on pipes. Null with *err on failure.
ChildPtr spawnChild(const std::string& program, const std::vector<std::string>& args,
                    std::string* err);

// Reads standard output into *output (at most one byte past the cap) and
// discards standard error, until both end, the output overflows, or
// times.readUntil() passes. Calls times.programEnded once it sees that the
// program itself has ended.
PumpEnd pumpOutput(Child& child, RunTimes& times, std::string* output);

// Kills the program and everything in its group.
void killChild(Child& child);

// Waits for the program. Unless it was killed already, only until
// times.limit: then it is killed and *killedAtDeadline set.
ChildExit reapChild(Child& child, const RunTimes& times, bool killed, bool* killedAtDeadline);

}  // namespace platform
