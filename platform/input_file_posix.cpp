#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path_nul.h"
#include "platform/read_file.h"

namespace platform {

bool openRead(const std::string& path, InputFile* file, std::string* err) {
  closeRead(*file);
  if (!checkPathNul("open", path, err)) return false;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *err = "open " + path + ": " + std::strerror(errno);
    return false;
  }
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
