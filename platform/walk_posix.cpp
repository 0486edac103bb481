#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/walk.h"

namespace platform {
namespace {

std::string message(int code) { return std::generic_category().message(code); }

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The names in dir other than "." and "..", sorted byte-wise.
bool listDirectory(const std::string& dir, std::vector<std::string>* names, std::string* err) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    *err = "open " + dir + ": " + message(errno);
    return false;
  }
  names->clear();
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      if (errno != 0) {
        *err = "readdir " + dir + ": " + message(errno);
        ::closedir(d);
        return false;
      }
      break;
    }
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    names->push_back(std::move(name));
  }
  ::closedir(d);
  // std::string compares as unsigned bytes.
  std::sort(names->begin(), names->end());
  return true;
}

// A directory being walked: its sorted names and the next one to visit.
struct Frame {
  std::string dir;
  std::vector<std::string> names;
  size_t next = 0;
};

// Examines path, reports it and, for a directory that could be listed,
// pushes its frame. Returns false when the visitor ends the walk.
bool visitPath(const std::string& path, const WalkVisitor& visit, std::vector<Frame>* stack) {
  WalkEntry entry;
  entry.path = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    entry.error = "lstat " + path + ": " + message(errno);
    return visit(entry);
  }
  entry.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (S_ISDIR(st.st_mode)) {
    Frame frame;
    frame.dir = path;
    if (!listDirectory(path, &frame.names, &entry.error)) return visit(entry);
    entry.type = EntryType::kDirectory;
    if (!visit(entry)) return false;
    stack->push_back(std::move(frame));
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    entry.type = EntryType::kFile;
  } else if (S_ISLNK(st.st_mode)) {
    entry.type = EntryType::kLink;
  } else {
    entry.type = EntryType::kOther;
  }
  return visit(entry);
}

}  // namespace

bool walkTree(const std::string& root, const WalkVisitor& visit, std::string* err) {
  if (root.find('\0') != std::string::npos) {
    *err = "path contains a NUL byte";
    return false;
  }
  // An explicit stack: the depth of a tree must not bound ours.
  std::vector<Frame> stack;
  if (!visitPath(root, visit, &stack)) return true;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    std::string path = joinPath(top.dir, top.names[top.next++]);
    if (!visitPath(path, visit, &stack)) return true;
  }
  return true;
}

}  // namespace platform
