#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/path_nul.h"

namespace platform {

bool createExclusive(const std::string& path, File* file, std::string* err) {
  if (!checkPathNul("open", path, err)) return false;
  int fd;
  do {
    // O_EXCL refuses anything at the path, a dangling symbolic link included;
    // O_NOFOLLOW states the same for links explicitly.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *err = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  // The umask can only take bits away from 0600. Should it have taken the
  // owner's, give them back: this is the file we have just created.
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  file->handle = fd;
  return true;
}

size_t writeFile(File& file, std::string_view data, std::string* err) {
  size_t total = 0;
  while (total < data.size()) {
    ssize_t n = ::write(static_cast<int>(file.handle), data.data() + total, data.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = std::strerror(errno);
      return total;
    }
    if (n == 0) {
      *err = "short write";
      return total;
    }
    total += static_cast<size_t>(n);
  }
  return total;
}

void closeFile(File& file) {
  if (file.handle < 0) return;
  ::close(static_cast<int>(file.handle));
  file.handle = -1;
}

}  // namespace platform
