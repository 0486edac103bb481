/*
 * Opens a file descriptor for a path, turning a refused name or failed call into error text.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/path_nul.h"
#include "platform/posix_util.h"

namespace platform {

int openPath(const std::string& path, int flags, mode_t mode, std::string* err) {
  if (!checkPathNul("open", path, err)) return -1;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  // On success *err keeps its old content.
  if (fd < 0) *err = "open " + path + ": " + std::strerror(errno);
  return fd;
}

}  // namespace platform
