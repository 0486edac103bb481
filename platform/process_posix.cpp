#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Finds program on PATH. Matches in the current directory (an empty or "."
// entry) or in any relative entry are never used; they only change the
// error text when nothing absolute matches.
bool findProgram(const std::string& program, std::string* path, std::string* err) {
  if (program.empty()) {
    *err = "empty program name";
    return false;
  }
  if (program.find('/') != std::string::npos) {
    if (program[0] != '/') {
      *err = "program \"" + program + "\" is a relative path; refused";
      return false;
    }
    if (!isExecutableFile(program)) {
      *err = "program \"" + program + "\" is not an executable file";
      return false;
    }
    *path = program;
    return true;
  }
  const char* env = ::getenv("PATH");
  std::string_view list = env != nullptr ? env : "";
  bool relativeMatch = false;
  for (;;) {
    size_t colon = list.find(':');
    std::string_view dir = list.substr(0, colon);
    std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
    if (isExecutableFile(candidate)) {
      if (!dir.empty() && dir[0] == '/') {
        *path = candidate;
        return true;
      }
      relativeMatch = true;
    }
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  if (relativeMatch) {
    *err = "program \"" + program + "\" found only relative to the current directory; refused";
  } else {
    *err = "program \"" + program + "\" not found on the executable search path";
  }
  return false;
}

std::string errnoText(const char* what, int code) {
  return std::string(what) + ": " + ::strerror(code);
}

std::string signalText(int sig) {
  switch (sig) {
    case SIGKILL:
      return "signal: killed";
    case SIGTERM:
      return "signal: terminated";
    case SIGINT:
      return "signal: interrupt";
    case SIGHUP:
      return "signal: hangup";
    case SIGSEGV:
      return "signal: segmentation fault";
    case SIGBUS:
      return "signal: bus error";
    case SIGABRT:
      return "signal: aborted";
    case SIGPIPE:
      return "signal: broken pipe";
    case SIGFPE:
      return "signal: floating point exception";
    case SIGILL:
      return "signal: illegal instruction";
    default:
      return "signal: " + std::to_string(sig);
  }
}

// An owned descriptor.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool makePipe(Fd* readEnd, Fd* writeEnd, std::string* err) {
  int fds[2];
  if (::pipe(fds) != 0) {
    *err = errnoText("pipe", errno);
    return false;
  }
  // Neither end may leak into the child except through the dup2 of the
  // spawn actions, which clears the flag on the copy. Both are moved above
  // the standard descriptors (which may be closed in this process, making
  // the pipe take their numbers) so that the dup2s cannot overwrite them.
  for (int i = 0; i < 2; ++i) {
    int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    ::close(fds[i]);
    fds[i] = moved;
  }
  readEnd->fd = fds[0];
  writeEnd->fd = fds[1];
  if (fds[0] < 0 || fds[1] < 0) {
    *err = errnoText("pipe", errno);
    return false;
  }
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return true;
}

// Reads what is available. Returns false at end of file or on an error.
bool readSome(int fd, std::string* sink, char* scratch, size_t scratchSize, size_t limit) {
  for (;;) {
    if (sink != nullptr) {
      // Read straight into the output, at most one byte past the limit.
      size_t room = std::min<size_t>(65536, limit + 1 - std::min(limit + 1, sink->size()));
      if (room == 0) return true;
      size_t old = sink->size();
      sink->resize(old + room);
      ssize_t n = ::read(fd, sink->data() + old, room);
      sink->resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
      if (n > 0) {
        if (sink->size() > limit) return true;
        continue;
      }
      if (n == 0) return false;
    } else {
      ssize_t n = ::read(fd, scratch, scratchSize);
      if (n > 0) continue;
      if (n == 0) return false;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

}  // namespace

char searchPathSeparator() { return ':'; }

bool runLimited(std::chrono::milliseconds limit, const std::string& program,
                const std::vector<std::string>& args, std::string* output, std::string* err) {
  output->clear();
  err->clear();
  const Clock::time_point deadline = Clock::now() + limit;

  // A NUL byte would silently cut the argument short.
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) {
      *err = "argument holds a NUL byte";
      return false;
    }
  }
  std::string path;
  if (!findProgram(program, &path, err)) return false;

  Fd outRead, outWrite, errRead, errWrite;
  if (!makePipe(&outRead, &outWrite, err) || !makePipe(&errRead, &errWrite, err)) return false;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
  // Its own process group, so that a kill reaches whatever it starts; and
  // default signal handling, whatever this process ignores or blocks.
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  outWrite.close();
  errWrite.close();
  if (rc != 0) {
    *err = "start " + path + ": " + ::strerror(rc);
    return false;
  }

  bool killed = false;
  bool overflow = false;
  auto killGroup = [&] {
    // The child is not reaped before this, so its pid, and with it the
    // group id, cannot have been reused.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };

  char scratch[65536];
  while (outRead.fd >= 0 || errRead.fd >= 0) {
    struct pollfd fds[2];
    nfds_t n = 0;
    if (outRead.fd >= 0) fds[n++] = {outRead.fd, POLLIN, 0};
    if (errRead.fd >= 0) fds[n++] = {errRead.fd, POLLIN, 0};
    int wait = remainingMs(deadline);
    if (wait == 0) {
      killed = true;
      break;
    }
    int ready = ::poll(fds, n, wait);
    if (ready < 0 && errno != EINTR) {
      killed = true;
      break;
    }
    for (nfds_t i = 0; ready > 0 && i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == outRead.fd) {
        if (!readSome(outRead.fd, output, scratch, sizeof scratch, kMaxProgramOutput)) {
          outRead.close();
        }
      } else if (!readSome(errRead.fd, nullptr, scratch, sizeof scratch, 0)) {
        errRead.close();
      }
    }
    if (output->size() > kMaxProgramOutput) {
      overflow = true;
      break;
    }
  }
  if (killed || overflow) killGroup();
  outRead.close();
  errRead.close();

  // Both pipes are closed; the child may still be running (it can close its
  // output early), so wait for it under the same deadline.
  int status = 0;
  int waitErr = 0;
  long pauseUs = 500;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, (killed || overflow) ? 0 : WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // Never read as success: the outcome is unknown.
      waitErr = errno;
      break;
    }
    if (remainingMs(deadline) == 0) {
      killed = true;
      killGroup();
      continue;
    }
    struct timespec pause = {0, pauseUs * 1000};
    ::nanosleep(&pause, nullptr);
    pauseUs = std::min(pauseUs * 2, 20000L);
  }

  if (overflow) {
    output->clear();
    output->shrink_to_fit();
    *err = "collector output exceeded 25 MB";
    return false;
  }
  if (killed) {
    *err = "exit status 1";
    return false;
  }
  if (waitErr != 0) {
    *err = errnoText("wait", waitErr);
    return false;
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return true;
    *err = "exit status " + std::to_string(WEXITSTATUS(status));
    return false;
  }
  if (WIFSIGNALED(status)) {
    *err = signalText(WTERMSIG(status));
    return false;
  }
  *err = "exit status unknown";
  return false;
}

}  // namespace platform
