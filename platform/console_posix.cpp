#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace platform {
namespace {

void writeFd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void initConsole() {}

std::vector<std::string> commandLine(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void writeStdout(std::string_view text) { writeFd(STDOUT_FILENO, text); }
void writeStderr(std::string_view text) { writeFd(STDERR_FILENO, text); }

const char* buildPlatform() {
#if defined(__x86_64__)
#define KORVANEL_ARCH "amd64"
#elif defined(__aarch64__)
#define KORVANEL_ARCH "arm64"
#elif defined(__i386__)
#define KORVANEL_ARCH "386"
#else
#define KORVANEL_ARCH "unknown"
#endif
#if defined(__linux__)
  return "linux/" KORVANEL_ARCH;
#elif defined(__APPLE__)
  return "darwin/" KORVANEL_ARCH;
#elif defined(__FreeBSD__)
  return "freebsd/" KORVANEL_ARCH;
#else
  return "unix/" KORVANEL_ARCH;
#endif
}

}  // namespace platform
