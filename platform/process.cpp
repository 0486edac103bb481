// The system-independent part of the process runner: the flow of
// runLimited, the lookup's policy, the outcome text and Windows command-line
// quoting, kept here so that they are tested on every system.
#include "platform/process.h"

#include <algorithm>

#include "platform/path_nul.h"
#include "platform/process_parts.h"

namespace platform {
namespace {

bool isSeparator(PathSyntax syntax, char c) {
  return c == '/' || (syntax == PathSyntax::Windows && c == '\\');
}

// POSIX: "/..." is absolute. Windows: "C:\dir" and "\\server\share" are;
// "dir", ".", "C:dir" and "\dir" (relative to the current drive) are not.
bool isAbsolute(PathSyntax syntax, std::string_view p) {
  if (syntax == PathSyntax::Posix) return !p.empty() && p[0] == '/';
  bool letter = !p.empty() && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  if (p.size() >= 3 && letter && p[1] == ':' && isSeparator(syntax, p[2])) return true;
  return p.size() >= 2 && isSeparator(syntax, p[0]) && isSeparator(syntax, p[1]);
}

std::string joinPath(PathSyntax syntax, std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!isSeparator(syntax, path.back())) path.push_back(syntax == PathSyntax::Posix ? '/' : '\\');
  path.append(name);
  return path;
}

}  // namespace

std::vector<std::string_view> splitSearchList(PathSyntax syntax, std::string_view list) {
  std::vector<std::string_view> entries;
  char separator = syntax == PathSyntax::Posix ? ':' : ';';
  for (;;) {
    size_t at = list.find(separator);
    std::string_view entry = list.substr(0, at);
    // A Windows entry may be wrapped in double quotes ("C:\Program Files\x").
    if (syntax == PathSyntax::Windows && entry.size() >= 2 && entry.front() == '"' &&
        entry.back() == '"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    entries.push_back(entry);
    if (at == std::string_view::npos) return entries;
    list.remove_prefix(at + 1);
  }
}

namespace {

// The first of names that exists in dir.
bool findIn(PathSyntax syntax, std::string_view dir, const std::vector<std::string>& names,
            const std::function<bool(const std::string&)>& exists, std::string* found) {
  for (const std::string& name : names) {
    std::string candidate = joinPath(syntax, dir.empty() ? "." : dir, name);
    if (exists(candidate)) {
      *found = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

bool searchProgram(PathSyntax syntax, std::string_view program, std::string_view searchPath,
                   const std::vector<std::string>& names,
                   const std::function<bool(const std::string& path)>& exists, std::string* found,
                   std::string* err) {
  const std::string quoted = "program \"" + std::string(program) + "\"";
  if (program.empty()) {
    *err = "empty program name";
    return false;
  }
  bool hasSeparator = std::any_of(program.begin(), program.end(), [&](char c) {
    return isSeparator(syntax, c) || (syntax == PathSyntax::Windows && c == ':');
  });
  if (hasSeparator) {
    if (!isAbsolute(syntax, program)) {
      *err = quoted + " is a relative path; refused";
      return false;
    }
    if (!exists(std::string(program))) {
      *err = quoted + " is not an executable file";
      return false;
    }
    *found = program;
    return true;
  }
  // Windows would look in the current directory before the list; the match
  // there is never used, it only changes the error text.
  std::string match;
  bool relativeMatch = syntax == PathSyntax::Windows && findIn(syntax, ".", names, exists, &match);
  for (std::string_view dir : splitSearchList(syntax, searchPath)) {
    if (!findIn(syntax, dir, names, exists, &match)) continue;
    if (isAbsolute(syntax, dir)) {
      *found = match;
      return true;
    }
    relativeMatch = true;
  }
  if (relativeMatch) {
    *err = quoted + " found only relative to the current directory; refused";
  } else {
    *err = quoted + " not found on the executable search path";
  }
  return false;
}

bool runOutcome(PumpEnd end, bool killedAtDeadline, const ChildExit& exit, std::string* output,
                std::string* err) {
  if (end == PumpEnd::Overflow) {
    output->clear();
    output->shrink_to_fit();
    *err = "collector output exceeded 25 MB";
    return false;
  }
  // A program killed for the time reports the status a kill gives it.
  if (killedAtDeadline || end == PumpEnd::Deadline || end == PumpEnd::Failed) {
    *err = "exit status 1";
    return false;
  }
  if (!exit.exited) {
    *err = exit.failure.empty() ? "exit status unknown" : exit.failure;
    return false;
  }
  if (exit.status == 0) return true;
  *err = "exit status " + std::to_string(exit.status);
  return false;
}

bool runLimited(std::chrono::milliseconds limit, const std::string& program,
                const std::vector<std::string>& args, std::string* output, std::string* err) {
  output->clear();
  err->clear();
  RunTimes times{Clock::now() + limit, std::nullopt};

  // A NUL byte would silently cut the argument, or the program's path, short.
  for (const std::string& a : args) {
    if (holdsNul(a)) {
      *err = "argument holds a NUL byte";
      return false;
    }
  }
  if (!checkPathNul("start", program, err)) return false;

  ChildPtr child = spawnChild(program, args, err);
  if (!child) return false;
  PumpEnd end = pumpOutput(*child, times, output);
  // Past the grace, what the program left running holds its output: it
  // goes, and the program's own outcome stands.
  bool killed = end != PumpEnd::EndOfFile;
  if (killed) killChild(*child);
  bool killedAtDeadline = false;
  ChildExit exit = reapChild(*child, times, killed, &killedAtDeadline);
  return runOutcome(end, killedAtDeadline, exit, output, err);
}

std::string quoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so it stays a quote.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"";
  line.append(program);
  line.push_back('"');
  for (const std::string& arg : args) {
    line.push_back(' ');
    line += quoteWindowsArg(arg);
  }
  return line;
}

}  // namespace platform
