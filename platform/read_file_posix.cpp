#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/read_file.h"

namespace platform {
namespace {

std::string message(int code) { return std::generic_category().message(code); }

// Enough for most certificate files in one read.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

bool readFileCapped(const std::string& path, size_t cap, std::string* data, std::string* err) {
  data->clear();
  if (path.find('\0') != std::string::npos) {
    *err = "open " + path.substr(0, path.find('\0')) + ": path contains a NUL byte";
    return false;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer, nor a serial
  // device for a carrier. It has no effect on reading a regular file.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *err = "open " + path + ": " + message(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *err = "read " + path + ": " + message(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = path + ": not a regular file";
    ::close(fd);
    return false;
  }

  std::string out;
  size_t used = 0;
  size_t expected = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // One byte past the reported size tells end-of-file in the first read.
  out.resize(std::min(cap, std::max(expected, kChunk - 1) + 1));
  while (used < cap) {
    if (used == out.size()) out.resize(std::min(cap, out.size() + std::max(out.size(), kChunk)));
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = "read " + path + ": " + message(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  *data = std::move(out);
  return true;
}

}  // namespace platform
