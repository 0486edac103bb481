#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/posix_util.h"

namespace platform {

bool createExclusive(const std::string& path, File* file, std::string* err) {
  closeFile(*file);
  // O_EXCL refuses anything at the path, a dangling symbolic link included;
  // O_NOFOLLOW states the same for links explicitly.
  int fd = openPath(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, err);
  if (fd < 0) return false;
  // The umask can only take bits away from 0600. Should it have taken the
  // owner's, give them back: this is the file we have just created.
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  file->handle = fd;
  return true;
}

size_t writeFile(File& file, std::string_view data, std::string* err) {
  int fd = static_cast<int>(file.handle);
  return writeAll(
      data,
      [fd](std::string_view rest, std::string* writeErr) -> long long {
        for (;;) {
          ssize_t n = ::write(fd, rest.data(), rest.size());
          if (n >= 0) return n;
          if (errno == EINTR) continue;
          *writeErr = std::strerror(errno);
          return -1;
        }
      },
      err);
}

void closeFile(File& file) {
  if (file.handle < 0) return;
  ::close(static_cast<int>(file.handle));
  file.handle = -1;
}

}  // namespace platform
