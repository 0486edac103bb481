#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/path_nul.h"
#include "platform/read_file.h"
#include "platform/walk.h"

namespace platform {
namespace {

std::string message(int code) { return std::generic_category().message(code); }

// Sets *why (when given) and returns false.
bool failed(ReadFailure kind, ReadFailure* why) {
  if (why) *why = kind;
  return false;
}

// Opens name in dir (a path when dir is AT_FDCWD) and reads it as
// readEntryCapped says; path names it in errors. The descriptor is closed
// on every path.
bool readAt(int dir, const char* name, const std::string& path, uint64_t maxSize, size_t cap,
            std::string* data, std::string* err, ReadFailure* why = nullptr) {
  data->clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer, nor a serial
  // device for a carrier. It has no effect on reading a regular file.
  int fd;
  do {
    fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *err = "open " + path + ": " + message(errno);
    return failed(ReadFailure::Open, why);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *err = "read " + path + ": " + message(errno);
    ::close(fd);
    return failed(ReadFailure::Read, why);
  }
  if (!S_ISREG(st.st_mode)) {
    *err = path + ": " + std::string(kNotRegularFile);
    ::close(fd);
    return failed(ReadFailure::NotRegular, why);
  }
  uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size > maxSize) {
    *err = path + ": larger than " + std::to_string(maxSize) + " bytes";
    ::close(fd);
    return false;
  }

  const bool complete = readAllCapped(
      size, cap,
      [fd, &path](char* buf, size_t want, std::string* text) -> long long {
        for (;;) {
          ssize_t n = ::read(fd, buf, want);
          if (n >= 0 || errno != EINTR) {
            if (n < 0) *text = "read " + path + ": " + message(errno);
            return n;
          }
        }
      },
      data, err);
  ::close(fd);
  return complete || failed(ReadFailure::Read, why);
}

}  // namespace

bool readFileCapped(const std::string& path, size_t cap, std::string* data, std::string* err,
                    ReadFailure* why) {
  if (why) *why = ReadFailure::None;
  if (!checkPathNul("open", path, err)) {
    data->clear();
    return failed(ReadFailure::Open, why);
  }
  // Looked at before it is opened, through any link: a FIFO is never
  // opened, since even a non-blocking open would let a writer that waits
  // for a reader go on. (What changes in between is refused once open.)
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    data->clear();
    *err = path + ": " + std::string(kNotRegularFile);
    return failed(ReadFailure::NotRegular, why);
  }
  return readAt(AT_FDCWD, path.c_str(), path, std::numeric_limits<uint64_t>::max(), cap, data, err,
                why);
}

bool readEntryCapped(const WalkEntry& entry, uint64_t maxSize, size_t cap, std::string* data,
                     std::string* err) {
  if (entry.dir < 0) {
    if (!checkPathNul("open", entry.path, err)) {
      data->clear();
      return false;
    }
    return readAt(AT_FDCWD, entry.path.c_str(), entry.path, maxSize, cap, data, err);
  }
  // A name from the listing holds no NUL and no "/".
  std::string name(entry.name);
  return readAt(static_cast<int>(entry.dir), name.c_str(), entry.path, maxSize, cap, data, err);
}

}  // namespace platform
