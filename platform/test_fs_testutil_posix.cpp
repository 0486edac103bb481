#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/test_fs.h"

namespace testfs {

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool makeSymlink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool opensFifo(const std::string& path, const std::function<void()>& work) {
  std::atomic<bool> opened{false};
  std::thread writer([&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    opened = true;
    if (fd >= 0) ::close(fd);
  });
  // Time for the writer to wait in open, so that a reader's open is seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  work();
  for (int i = 0; i < 40 && !opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool seen = opened;
  // Lets the writer go if nothing did.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (fd >= 0) ::close(fd);
  return seen;
}

bool setMode(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool writeFileWithUndecodableName(const std::string& dir, std::string_view bytes) {
  return writeFile(join(dir, "c\xff.pem"), bytes);
}

bool ignoresPermissions() { return ::geteuid() == 0; }

bool builtForWindows() { return false; }
bool walkOpensRelative() { return true; }

int openDescriptorCount() {
  int open = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) ++open;
  }
  return open;
}

namespace {

void readWhole(int dir, const char* name, std::vector<char>* buf, PlainWalkCount* count) {
  int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size_t want = static_cast<size_t>(st.st_size) + 1;
    if (buf->size() < want) buf->resize(want);
    ssize_t n = ::read(fd, buf->data(), want);
    if (n > 0) {
      ++count->files;
      count->bytes += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

void walkDirectory(int fd, const std::function<bool(std::string_view)>& select,
                   std::vector<char>* buf, PlainWalkCount* count) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  while (struct dirent* ent = ::readdir(d)) {
    const char* n = ent->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    ++count->entries;
    if (ent->d_type == DT_DIR) {
      int child = ::openat(::dirfd(d), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walkDirectory(child, select, buf, count);
    } else if ((ent->d_type == DT_REG || ent->d_type == DT_LNK) && select(n)) {
      readWhole(::dirfd(d), n, buf, count);
    }
  }
  ::closedir(d);
}

}  // namespace

bool plainWalk(const std::string& root, const std::function<bool(std::string_view)>& select,
               PlainWalkCount* count) {
  *count = PlainWalkCount{};
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buf;
  walkDirectory(fd, select, &buf, count);
  return true;
}

}  // namespace testfs
