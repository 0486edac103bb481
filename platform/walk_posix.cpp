#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/path_nul.h"
#include "platform/walk.h"

namespace platform {
namespace {

std::string message(int code) { return std::generic_category().message(code); }

void appendJoined(std::string* path, const std::string& dir, std::string_view name) {
  path->assign(dir);
  if (path->empty() || path->back() != '/') path->push_back('/');
  path->append(name);
}

// Directories deeper than this in the walk give their descriptors back and
// are opened again from an open ancestor when the walk returns to them, so
// that the depth of a tree cannot exhaust the process's descriptors.
constexpr size_t kMaxOpenDirectories = 64;

// An entry as the listing describes it; type is a DT_* value.
struct Child {
  std::string name;
  unsigned char type;
};

// A directory being walked: its sorted entries and the next one to visit.
// The stream stays open while its entries are visited: files and
// directories inside are opened relative to it.
struct Frame {
  std::string path;
  std::string name;  // in its parent; "" for the root
  DIR* stream = nullptr;
  std::vector<Child> children;
  size_t next = 0;

  Frame() = default;
  Frame(Frame&& other) noexcept
      : path(std::move(other.path)),
        name(std::move(other.name)),
        stream(std::exchange(other.stream, nullptr)),
        children(std::move(other.children)),
        next(other.next) {}
  Frame& operator=(Frame&&) = delete;
  ~Frame() { close(); }
  void close() {
    if (stream != nullptr) ::closedir(stream);
    stream = nullptr;
  }
  int fd() const { return stream != nullptr ? ::dirfd(stream) : -1; }
};

int openDirectoryAt(int parent, const char* name) {
  int fd;
  do {
    // O_NOFOLLOW: a directory replaced by a link since it was listed is
    // not entered.
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the directory name in parent (a path when parent is AT_FDCWD) and
// reads its entries other than "." and "..", sorted byte-wise.
bool listDirectory(int parent, const std::string& name, const std::string& path, Frame* frame,
                   std::string* err) {
  int fd = openDirectoryAt(parent, name.c_str());
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (d == nullptr) {
    *err = "open " + path + ": " + message(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  frame->stream = d;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      if (errno != 0) {
        *err = "readdir " + path + ": " + message(errno);
        frame->close();
        return false;
      }
      break;
    }
    const char* n = ent->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    frame->children.push_back(Child{n, ent->d_type});
  }
  // std::string compares as unsigned bytes.
  std::sort(frame->children.begin(), frame->children.end(),
            [](const Child& a, const Child& b) { return a.name < b.name; });
  return true;
}

// Gives back the descriptors of all but the deepest kMaxOpenDirectories
// frames up to stack[top]. The open frames are always the deepest ones.
void trimOpen(std::vector<Frame>& stack, size_t top) {
  if (top + 1 <= kMaxOpenDirectories) return;
  for (size_t i = top + 1 - kMaxOpenDirectories; i-- > 0 && stack[i].stream != nullptr;) {
    stack[i].close();
  }
}

// The descriptor of stack[i], opening it again if it was given back: the
// frames from its nearest open ancestor (or from the root's path) down to
// it. -1 with errno set when that fails.
int frameFd(std::vector<Frame>& stack, size_t i) {
  if (stack[i].stream != nullptr) return stack[i].fd();
  size_t j = i;
  while (j > 0 && stack[j - 1].stream == nullptr) --j;
  for (; j <= i; ++j) {
    int fd = j == 0 ? openDirectoryAt(AT_FDCWD, stack[0].path.c_str())
                    : openDirectoryAt(stack[j - 1].fd(), stack[j].name.c_str());
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (d == nullptr) {
      int saved = errno;
      if (fd >= 0) ::close(fd);
      errno = saved;
      return -1;
    }
    stack[j].stream = d;
  }
  trimOpen(stack, i);
  return stack[i].fd();
}

EntryType typeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISLNK(mode)) return EntryType::kLink;
  return EntryType::kOther;
}

EntryType typeOfListed(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryType::kDirectory;
    case DT_REG:
      return EntryType::kFile;
    case DT_LNK:
      return EntryType::kLink;
    default:
      return EntryType::kOther;
  }
}

// The walk's state: the stack of open directories and the one entry that
// is filled in and handed to the visitor, its buffers reused.
struct Walker {
  const WalkOptions& options;
  const WalkVisitor& visit;
  std::vector<Frame> stack;
  WalkEntry entry;

  // Reports entry (its path, type and size set) and, for a directory that
  // could be listed, pushes its frame. Returns false when the visitor ends
  // the walk.
  bool report(int parent, std::string_view name) {
    entry.error.clear();
    if (entry.type != EntryType::kDirectory) return visit(entry);
    Frame frame;
    frame.path = entry.path;
    frame.name = std::string(name);
    if (!listDirectory(parent, parent == AT_FDCWD ? entry.path : frame.name, entry.path, &frame,
                       &entry.error)) {
      entry.type = EntryType::kError;
      entry.size = 0;
      return visit(entry);
    }
    if (!visit(entry)) return false;
    stack.push_back(std::move(frame));
    trimOpen(stack, stack.size() - 1);
    return true;
  }

  // Reports the entry by examining it, as lstat describes it.
  bool examine(int parent, const char* name) {
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.type = EntryType::kError;
      entry.size = 0;
      entry.error = "lstat " + entry.path + ": " + message(errno);
      return visit(entry);
    }
    entry.type = typeOfMode(st.st_mode);
    entry.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return report(parent, name);
  }

  bool run(const std::string& root) {
    entry.path = root;
    entry.dir = -1;
    entry.name = root;
    if (!examine(AT_FDCWD, root.c_str())) return false;
    while (!stack.empty()) {
      size_t top = stack.size() - 1;
      Frame& frame = stack[top];
      if (frame.next == frame.children.size()) {
        stack.pop_back();
        continue;
      }
      const Child& child = frame.children[frame.next++];
      appendJoined(&entry.path, frame.path, child.name);
      int parent = frameFd(stack, top);
      if (parent < 0) {
        entry.type = EntryType::kError;
        entry.size = 0;
        entry.error = "lstat " + entry.path + ": " + message(errno);
        if (!visit(entry)) return false;
        continue;
      }
      entry.dir = parent;
      entry.name = child.name;
      if (options.sizes || child.type == DT_UNKNOWN) {
        if (!examine(parent, child.name.c_str())) return false;
        continue;
      }
      entry.type = typeOfListed(child.type);
      entry.size = 0;
      if (!report(parent, child.name)) return false;
    }
    return true;
  }
};

}  // namespace

bool walkTree(const std::string& root, const WalkOptions& options, const WalkVisitor& visit,
              std::string* err) {
  if (holdsNul(root)) {
    *err = std::string(kPathHoldsNul);
    return false;
  }
  // An explicit stack: the depth of a tree must not bound ours.
  Walker walker{options, visit, {}, {}};
  walker.run(root);
  return true;
}

}  // namespace platform
