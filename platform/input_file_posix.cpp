/*
 * Reads a file through a plain descriptor held in InputFile, which openRead fills, readSome draws
 * the next bytes from and closeRead empties again.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix_util.h"
#include "platform/read_file.h"

namespace platform {

bool openRead(const std::string& path, InputFile* file, std::string* err) {
  // Closing first lets one InputFile be used for several paths without leaking a descriptor; after
  // a failed open the handle stays -1.
  closeRead(*file);
  int fd = openPath(path, O_RDONLY | O_CLOEXEC, 0, err);
  if (fd < 0) return false;
  file->handle = fd;
  file->path = path;
  return true;
}

bool readSome(InputFile& file, char* buf, size_t size, size_t* got, std::string* err) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(file.handle), buf, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    if (errno == EINTR) continue;
    *err = "read " + file.path + ": " + std::strerror(errno);
    return false;
  }
}

void closeRead(InputFile& file) {
  if (file.handle >= 0) ::close(static_cast<int>(file.handle));
  file.handle = -1;
}

}  // namespace platform
