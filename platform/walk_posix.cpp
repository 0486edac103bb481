#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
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

// An entry as the listing describes it: its name in the frame's names,
// and a DT_* type. prefix holds the name's first eight bytes, big-endian,
// padded with zeros, so that most comparisons while sorting need no more.
struct Child {
  uint64_t prefix;
  uint32_t offset;
  uint32_t length;
  unsigned char type;
};

uint64_t prefixOf(const char* name, size_t length) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < length ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return prefix;
}

// A directory being walked: its sorted entries and the next one to visit.
// The stream stays open while its entries are visited: files and
// directories inside are opened relative to it. Frames are kept for reuse
// once the walk leaves them, with their buffers.
struct Frame {
  std::string path;
  std::string name;   // in its parent; "" for the root
  std::string names;  // every entry's name, each followed by a NUL
  std::vector<Child> children;
  size_t next = 0;
  DIR* stream = nullptr;

  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() { close(); }
  void close() {
    if (stream != nullptr) ::closedir(stream);
    stream = nullptr;
  }
  int fd() const { return stream != nullptr ? ::dirfd(stream) : -1; }
  std::string_view nameOf(const Child& c) const {
    return std::string_view(names.data() + c.offset, c.length);
  }
  const char* cNameOf(const Child& c) const { return names.c_str() + c.offset; }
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
bool listDirectory(int parent, const char* name, const std::string& path, Frame* frame,
                   std::string* err) {
  int fd = openDirectoryAt(parent, name);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (d == nullptr) {
    *err = "open " + path + ": " + message(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  frame->stream = d;
  frame->names.clear();
  frame->children.clear();
  frame->next = 0;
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
    size_t length = std::strlen(n);
    frame->children.push_back(Child{prefixOf(n, length), static_cast<uint32_t>(frame->names.size()),
                                    static_cast<uint32_t>(length), ent->d_type});
    frame->names.append(n, length + 1);
  }
  // Byte-wise, as unsigned bytes. Names hold no NUL, so two names whose
  // prefixes are equal are either equal or both longer than eight bytes
  // and alike up to there; std::string_view compares the rest as unsigned
  // bytes.
  std::sort(frame->children.begin(), frame->children.end(),
            [frame](const Child& a, const Child& b) {
              if (a.prefix != b.prefix) return a.prefix < b.prefix;
              return frame->nameOf(a).substr(std::min<size_t>(8, a.length)) <
                     frame->nameOf(b).substr(std::min<size_t>(8, b.length));
            });
  return true;
}

// Gives back the descriptors of all but the deepest kMaxOpenDirectories
// frames up to stack[top]. The open frames are always the deepest ones.
void trimOpen(std::deque<Frame>& stack, size_t top) {
  if (top + 1 <= kMaxOpenDirectories) return;
  for (size_t i = top + 1 - kMaxOpenDirectories; i-- > 0 && stack[i].stream != nullptr;) {
    stack[i].close();
  }
}

// The descriptor of stack[i], opening it again if it was given back: the
// frames from its nearest open ancestor (or from the root's path) down to
// it. -1 with errno set when that fails.
int frameFd(std::deque<Frame>& stack, size_t i) {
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
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Other;
}

EntryType typeOfListed(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryType::Directory;
    case DT_REG:
      return EntryType::File;
    case DT_LNK:
      return EntryType::Link;
    default:
      return EntryType::Other;
  }
}

// The walk's state: the stack of directories being walked (stack[0] to
// stack[depth - 1]; a deque, so that a frame never moves while the walk
// holds views into it) and the one entry that is filled in and handed to
// the visitor, its buffers reused.
struct Walker {
  const WalkOptions& options;
  const WalkVisitor& visit;
  std::deque<Frame> stack;
  size_t depth = 0;
  WalkEntry entry;

  // Reports entry (its path, type and size set) and, for a directory that
  // could be listed, pushes its frame. Returns false when the visitor ends
  // the walk.
  bool report(int parent, const char* name) {
    entry.error.clear();
    if (entry.type != EntryType::Directory) return visit(entry);
    if (depth == stack.size()) stack.emplace_back();
    Frame& frame = stack[depth];
    if (!listDirectory(parent, name, entry.path, &frame, &entry.error)) {
      entry.type = EntryType::Error;
      entry.size = 0;
      return visit(entry);
    }
    frame.path = entry.path;
    frame.name = parent == AT_FDCWD ? std::string() : std::string(name);
    if (!visit(entry)) return false;
    ++depth;
    trimOpen(stack, depth - 1);
    return true;
  }

  // Reports the entry by examining it, as lstat describes it.
  bool examine(int parent, const char* name) {
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.type = EntryType::Error;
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
    while (depth > 0) {
      size_t top = depth - 1;
      Frame& frame = stack[top];
      if (frame.next == frame.children.size()) {
        frame.close();
        --depth;
        continue;
      }
      const Child& child = frame.children[frame.next++];
      appendJoined(&entry.path, frame.path, frame.nameOf(child));
      int parent = frameFd(stack, top);
      if (parent < 0) {
        entry.type = EntryType::Error;
        entry.size = 0;
        entry.error = "lstat " + entry.path + ": " + message(errno);
        if (!visit(entry)) return false;
        continue;
      }
      entry.dir = parent;
      entry.name = frame.nameOf(child);
      if (options.sizes || child.type == DT_UNKNOWN) {
        if (!examine(parent, frame.cNameOf(child))) return false;
        continue;
      }
      entry.type = typeOfListed(child.type);
      entry.size = 0;
      if (!report(parent, frame.cNameOf(child))) return false;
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
  Walker walker{options, visit, {}, 0, {}};
  walker.run(root);
  return true;
}

}  // namespace platform
