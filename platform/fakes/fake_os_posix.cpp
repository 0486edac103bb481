#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/fakes/fake_os.h"

namespace fake {

void init() {}

std::string exePath(const char* argv0) { return argv0; }
std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void write(bool toStderr, std::string_view data) {
  int fd = toStderr ? 2 : 1;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::_exit(99);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

size_t readStdin() {
  char buf[4096];
  size_t total = 0;
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0)
      total += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      return total;
  }
}

void startHolder(const std::string& self, const std::string& ms) {
  pid_t pid = ::fork();
  if (pid == 0) {
    const char* argv[] = {self.c_str(), "--hold", ms.c_str(), nullptr};
    ::execv(self.c_str(), const_cast<char**>(argv));
    ::_exit(127);
  }
}

void terminate() {
  ::raise(SIGTERM);
  ::_exit(98);  // only if something ignores it
}

}  // namespace fake
