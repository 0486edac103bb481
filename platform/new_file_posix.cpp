#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/new_file.h"
#include "platform/new_file_parts.h"
#include "platform/path_nul.h"

namespace platform {
namespace {

// The folder that holds path: everything up to its last '/', or ".".
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the new name of the file durable too; where the folder cannot be
// opened or synced the file itself is still whole, so errors are ignored.
void syncFolder(const std::string& path) {
  int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool checkNewFile(const std::string& path, std::string* err) {
  if (!checkPathNul("open", path, err)) return false;
  if (path.empty()) {
    *err = "open : " + std::string(std::strerror(ENOENT));
    return false;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    *err = "open " + path + ": " + existsMessage();
    return false;
  }
  // ENOENT says nothing is there, or that a folder on the way is missing.
  if (errno == ENOENT && ::stat(folderOf(path).c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
  }
  *err = "open " + path + ": " + std::strerror(errno);
  return false;
}

uint64_t tempRandom() {
  uint64_t bits = 0;
  if (::getentropy(&bits, sizeof bits) == 0) return bits;
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<uint64_t>(now) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(::getpid());
}

CreateResult createTemp(const std::string& tmp, File* file, std::string* message) {
  closeFile(*file);
  int fd;
  do {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return CreateResult::Exists;
    *message = std::strerror(errno);
    return CreateResult::Failed;
  }
  // The umask can only take bits away from 0600; give back the owner's.
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  file->handle = fd;
  return CreateResult::Created;
}

bool syncAndClose(File& file, std::string* message) {
  int fd = static_cast<int>(file.handle);
  file.handle = -1;
  bool ok = true;
  // A file system that cannot sync says EINVAL; its bytes are as written.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
    *message = std::strerror(errno);
    ok = false;
  }
  // A failed close can be a failed write (NFS); EINTR leaves the
  // descriptor closed on Linux and is not retried.
  if (::close(fd) != 0 && errno != EINTR && ok) {
    *message = std::strerror(errno);
    ok = false;
  }
  return ok;
}

void startWriteback(const File& file, uint64_t from, uint64_t size) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(static_cast<int>(file.handle), static_cast<off_t>(from),
                    static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)from;
  (void)size;
#endif
}

CreateResult moveNoReplace(const std::string& tmp, const std::string& path, std::string* message) {
  // link() never follows a symbolic link at its new name and fails on
  // anything that exists there.
  int rc = ::link(tmp.c_str(), path.c_str());
  int code = rc == 0 ? 0 : errno;
#ifdef RENAME_NOREPLACE
  // A file system without hard links (FAT) may still rename without
  // replacing.
  if (rc != 0 && (code == EPERM || code == ENOTSUP || code == ENOSYS)) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      syncFolder(path);
      return CreateResult::Created;
    }
    if (errno == EEXIST) code = EEXIST;
  }
#endif
  if (rc != 0) {
    if (code == EEXIST) return CreateResult::Exists;
    *message = std::strerror(code);
    return CreateResult::Failed;
  }
  // The file is whole under path now; a temporary name that cannot be
  // removed only leaves a second name of the same file.
  ::unlink(tmp.c_str());
  syncFolder(path);
  return CreateResult::Created;
}

void removeTemp(const std::string& tmp) { ::unlink(tmp.c_str()); }

std::string existsMessage() { return std::strerror(EEXIST); }

}  // namespace platform
