#include <algorithm>
#include <utility>
#include <vector>

#include "platform/path_nul.h"
#include "platform/walk.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

uint64_t fileSize(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// The reparse tag of the entry at path itself. When it cannot be read the
// entry is taken for a symbolic link, so that it is never entered.
DWORD reparseTagOf(const std::string& path) {
  std::wstring wide;
  if (!widenPath(path, &wide)) return IO_REPARSE_TAG_SYMLINK;
  HANDLE h = CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return IO_REPARSE_TAG_SYMLINK;
  FILE_ATTRIBUTE_TAG_INFO info = {};
  BOOL ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
  CloseHandle(h);
  return ok ? info.ReparseTag : IO_REPARSE_TAG_SYMLINK;
}

bool endsInSeparator(const std::string& dir) {
  return !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
}

// "C:" alone names the current directory of drive C: "C:x" stays relative.
bool isBareDrive(const std::string& dir) {
  return dir.size() == 2 && dir[1] == ':' &&
         ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'));
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (endsInSeparator(dir) || isBareDrive(dir)) return dir + name;
  return dir + "\\" + name;
}

// A directory's entry as the listing describes it.
struct Child {
  std::string name;
  EntryType type;
  uint64_t size;
};

// The entries of dir other than "." and "..", sorted byte-wise by UTF-8 name.
bool listDirectory(const std::string& dir, std::vector<Child>* children, std::string* err) {
  children->clear();
  std::string pattern = dir;
  if (!endsInSeparator(pattern) && !isBareDrive(pattern)) pattern += "\\";
  pattern += "*";
  std::wstring wide;
  if (!widenPath(pattern, &wide)) {
    *err = "open " + dir + ": " + systemMessage(ERROR_INVALID_NAME);
    return false;
  }
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // The root of an empty volume has not even "." and "..".
    if (code == ERROR_FILE_NOT_FOUND) return true;
    *err = "open " + dir + ": " + systemMessage(code);
    return false;
  }
  for (;;) {
    std::wstring_view wname(data.cFileName);
    if (wname != L"." && wname != L"..") {
      // dwReserved0 holds the reparse tag of a reparse point.
      children->push_back(Child{narrow(wname),
                                windowsEntryType(data.dwFileAttributes, data.dwReserved0),
                                fileSize(data.nFileSizeHigh, data.nFileSizeLow)});
    }
    if (!FindNextFileW(h, &data)) {
      DWORD code = GetLastError();
      FindClose(h);
      if (code == ERROR_NO_MORE_FILES) break;
      *err = "readdir " + dir + ": " + systemMessage(code);
      return false;
    }
  }
  std::sort(children->begin(), children->end(),
            [](const Child& a, const Child& b) { return a.name < b.name; });
  return true;
}

// A directory being walked: its sorted entries and the next one to visit.
struct Frame {
  std::string dir;
  std::vector<Child> children;
  size_t next = 0;
};

// Reports an examined entry and, for a directory that could be listed,
// pushes its frame. Returns false when the visitor ends the walk.
bool visitEntry(WalkEntry entry, const WalkVisitor& visit, std::vector<Frame>* stack) {
  if (entry.type != EntryType::Directory) return visit(entry);
  Frame frame;
  frame.dir = entry.path;
  if (!listDirectory(entry.path, &frame.children, &entry.error)) {
    entry.type = EntryType::Error;
    entry.size = 0;
    return visit(entry);
  }
  if (!visit(entry)) return false;
  stack->push_back(std::move(frame));
  return true;
}

}  // namespace

// The listing gives every entry's type and size, so the options change
// nothing here: no entry below the root is asked about on its own, and
// files are opened by their paths.
bool walkTree(const std::string& root, const WalkOptions&, const WalkVisitor& visit,
              std::string* err) {
  if (holdsNul(root)) {
    *err = std::string(kPathHoldsNul);
    return false;
  }
  std::vector<Frame> stack;
  WalkEntry entry;
  entry.path = root;
  entry.name = root;
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Describes a link itself, not its target.
  std::wstring wide;
  bool named = widenPath(root, &wide);
  if (!named || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    entry.error =
        "lstat " + root + ": " + systemMessage(named ? GetLastError() : ERROR_INVALID_NAME);
    visit(entry);
    return true;
  }
  DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? reparseTagOf(root) : 0;
  entry.type = windowsEntryType(data.dwFileAttributes, tag);
  entry.size = fileSize(data.nFileSizeHigh, data.nFileSizeLow);
  if (!visitEntry(std::move(entry), visit, &stack)) return true;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    const Child& child = top.children[top.next++];
    WalkEntry next;
    next.path = joinPath(top.dir, child.name);
    next.type = child.type;
    next.size = child.type == EntryType::Directory ? 0 : child.size;
    next.name = child.name;
    if (!visitEntry(std::move(next), visit, &stack)) return true;
  }
  return true;
}

}  // namespace platform
