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

// Enough for most certificate files in one read.
constexpr size_t kChunk = 64 * 1024;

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

  // Read straight into *data, keeping what room it has.
  std::string& out = *data;
  size_t used = 0;
  size_t expected = static_cast<size_t>(std::min<uint64_t>(size, cap));
  // One byte past the reported size, so that the first read comes up short.
  out.resize(std::min(cap, (expected > 0 ? expected : kChunk - 1) + 1));
  while (used < cap) {
    if (used == out.size()) out.resize(std::min(cap, out.size() + std::max(out.size(), kChunk)));
    size_t want = out.size() - used;
    ssize_t n = ::read(fd, out.data() + used, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = "read " + path + ": " + message(errno);
      ::close(fd);
      out.clear();
      return failed(ReadFailure::Read, why);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // A short read that reaches the reported size is the end of a regular
    // file, as it stood: no second read to hear it. (A size of 0 says
    // nothing: some file systems report it for files that hold text.)
    if (static_cast<size_t>(n) < want && expected > 0 && used >= expected) break;
  }
  ::close(fd);
  out.resize(used);
  return true;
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
