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
#include <atomic>
#include <cstdlib>
#include <iterator>

#include "platform/process.h"
#include "platform/process_parts.h"

extern char** environ;

namespace platform {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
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

// The group of the program that runLimited is running, or 0 (the agent runs
// one program at a time). When this process is ended by an interrupt, a
// termination request or a hangup while a program runs, the program's group
// goes with it: it is in a group of its own, which the terminal's signals
// do not reach.
std::atomic<pid_t> runningGroup{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// True while runLimited starts a program, until its group is recorded. The
// starting thread blocks the forwarded signals meanwhile, but another
// thread may take one; it then waits for the group, which would otherwise
// outlive this process.
std::atomic<bool> startingGroup{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP};

// Kills the running group, then lets the signal end this process as it would
// have: the default action is restored and the signal raised again; it is
// delivered once the handler returns.
void endWithGroup(int sig) {
  int saved = errno;
  // The group is read once the start is over: it is recorded before that.
  while (startingGroup.load() && runningGroup.load() == 0) {
  }
  pid_t group = runningGroup.load();
  if (group > 0) ::kill(-group, SIGKILL);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  errno = saved;
}

// Installs endWithGroup for the signals whose action is the default one
// (an ignored signal stays ignored, as it would have ended nothing), and
// puts the old actions back when it goes away.
struct ForwardSignals {
  struct sigaction old[std::size(kForwarded)];
  bool installed[std::size(kForwarded)] = {};

  ForwardSignals() {
    for (size_t i = 0; i < std::size(kForwarded); ++i) {
      if (::sigaction(kForwarded[i], nullptr, &old[i]) != 0) continue;
      if ((old[i].sa_flags & SA_SIGINFO) != 0 || old[i].sa_handler != SIG_DFL) continue;
      struct sigaction act = {};
      act.sa_handler = endWithGroup;
      sigemptyset(&act.sa_mask);
      for (int sig : kForwarded) sigaddset(&act.sa_mask, sig);
      installed[i] = ::sigaction(kForwarded[i], &act, nullptr) == 0;
    }
  }
  ~ForwardSignals() {
    for (size_t i = 0; i < std::size(kForwarded); ++i) {
      if (installed[i]) ::sigaction(kForwarded[i], &old[i], nullptr);
    }
  }
  ForwardSignals(const ForwardSignals&) = delete;
  ForwardSignals& operator=(const ForwardSignals&) = delete;
};

// Blocks the forwarded signals for its scope, so that none arrives between
// the start of the program and the recording of its group.
struct BlockForwarded {
  sigset_t old;
  BlockForwarded() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kForwarded) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old);
  }
  ~BlockForwarded() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
  BlockForwarded(const BlockForwarded&) = delete;
  BlockForwarded& operator=(const BlockForwarded&) = delete;
};

// Kills the program and everything in its group. The program is not reaped
// before this, so its pid, and with it the group id, cannot have been
// reused.
void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Whether the program has ended, leaving it unreaped: as a zombie it keeps
// its pid, and with it the group id, from being reused.
bool hasEnded(pid_t pid) {
  siginfo_t info = {};
  for (;;) {
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;  // nothing to wait for: reaping will say why
  }
}

void sleepUs(long us) {
  struct timespec t = {0, us * 1000};
  ::nanosleep(&t, nullptr);
}

}  // namespace

struct Child {
  pid_t pid = -1;
  Fd out, err;
  ForwardSignals forward;
  bool reaped = false;

  ~Child() {
    // Never left running: an early way out kills the group and reaps it.
    if (pid > 0 && !reaped) {
      killGroup(pid);
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    runningGroup.store(0);
  }
};

void ChildDeleter::operator()(Child* child) const { delete child; }

char searchPathSeparator() { return ':'; }

ChildPtr spawnChild(const std::string& program, const std::vector<std::string>& args,
                    std::string* err) {
  const char* env = ::getenv("PATH");
  std::string path;
  if (!searchProgram(PathSyntax::Posix, program, env != nullptr ? env : "", {program},
                     isExecutableFile, &path, err)) {
    return nullptr;
  }

  ChildPtr child(new Child);
  Fd outWrite, errWrite;
  if (!makePipe(&child->out, &outWrite, err) || !makePipe(&child->err, &errWrite, err)) {
    return nullptr;
  }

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
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int rc;
  {
    BlockForwarded block;
    startingGroup.store(true);
    pid_t pid = -1;
    rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    if (rc == 0) {
      child->pid = pid;
      runningGroup.store(pid);
    }
    startingGroup.store(false);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *err = "start " + path + ": " + ::strerror(rc);
    return nullptr;
  }
  return child;
}

PumpEnd pumpOutput(Child& child, RunTimes& times, std::string* output) {
  char scratch[65536];
  // Whether the program has ended is looked at between reads, at growing
  // intervals: often at first, when a short program ends, then rarely.
  // The check is due by the clock, not only when the pipes are quiet: what
  // the program started may keep writing after it has ended.
  int checkMs = 1;
  Clock::time_point nextCheck = Clock::now() + std::chrono::milliseconds(checkMs);
  while (child.out.fd >= 0 || child.err.fd >= 0) {
    struct pollfd fds[2];
    nfds_t n = 0;
    if (child.out.fd >= 0) fds[n++] = {child.out.fd, POLLIN, 0};
    if (child.err.fd >= 0) fds[n++] = {child.err.fd, POLLIN, 0};
    int wait = msUntil(times.readUntil());
    if (wait == 0) return times.grace ? PumpEnd::GraceOver : PumpEnd::Deadline;
    if (!times.grace) wait = std::min(wait, checkMs);
    int ready = ::poll(fds, n, wait);
    if (ready < 0 && errno != EINTR) return PumpEnd::Failed;
    for (nfds_t i = 0; ready > 0 && i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == child.out.fd) {
        if (!readSome(child.out.fd, output, scratch, sizeof scratch, kMaxProgramOutput)) {
          child.out.close();
        }
      } else if (!readSome(child.err.fd, nullptr, scratch, sizeof scratch, 0)) {
        child.err.close();
      }
    }
    if (output->size() > kMaxProgramOutput) return PumpEnd::Overflow;
    if (!times.grace && Clock::now() >= nextCheck) {
      if (hasEnded(child.pid)) {
        times.programEnded(Clock::now());
      } else {
        checkMs = std::min(checkMs * 2, 50);
        nextCheck = Clock::now() + std::chrono::milliseconds(checkMs);
      }
    }
  }
  return PumpEnd::EndOfFile;
}

void killChild(Child& child) { killGroup(child.pid); }

ChildExit reapChild(Child& child, const RunTimes& times, bool killed, bool* killedAtDeadline) {
  child.out.close();
  child.err.close();
  // The program may still run (it can close its output early): wait for
  // it under the same deadline, unreaped until it has ended.
  ChildExit exit;
  long pauseUs = 500;
  while (!killed && !hasEnded(child.pid)) {
    if (msUntil(times.limit) == 0) {
      killed = *killedAtDeadline = true;
      killChild(child);
      break;
    }
    sleepUs(pauseUs);
    pauseUs = std::min(pauseUs * 2, 20000L);
  }
  // Once it has ended, a signal to this process has no group to kill.
  runningGroup.store(0);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(child.pid, &status, 0);
    if (r == child.pid) break;
    if (r < 0 && errno == EINTR) continue;
    // Never read as success: the outcome is unknown.
    child.reaped = true;
    exit.failure = errnoText("wait", errno);
    return exit;
  }
  child.reaped = true;
  if (WIFEXITED(status)) {
    exit.exited = true;
    exit.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.failure = signalText(WTERMSIG(status));
  } else {
    exit.failure = "exit status unknown";
  }
  return exit;
}

}  // namespace platform
