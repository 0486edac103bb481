#include <windows.h>

#include "platform/file.h"
#include "platform/path_nul.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

HANDLE toHandle(const File& file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

bool createExclusive(const std::string& path, File* file, std::string* err) {
  file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  if (!checkPathNul("open", path, err)) return false;
  std::wstring wide;
  if (!widenPath(path, &wide)) {
    *err = "open " + path + ": " + systemMessage(ERROR_INVALID_NAME);
    return false;
  }
  // CREATE_NEW fails on anything that exists at the path. On its own it
  // would still follow a dangling symbolic link and create the link's
  // target; FILE_FLAG_OPEN_REPARSE_POINT makes the link itself count as the
  // existing object. FILE_ATTRIBUTE_NORMAL leaves the file writable (not
  // read-only), and the share flags let other processes read and write it.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = "open " + path + ": " + systemMessage(GetLastError());
    return false;
  }
  file->handle = reinterpret_cast<intptr_t>(h);
  return true;
}

size_t writeFile(File& file, std::string_view data, std::string* err) {
  HANDLE h = toHandle(file);
  size_t total = 0;
  while (!data.empty()) {
    // WriteFile counts in DWORDs; large buffers go in pieces.
    DWORD chunk = static_cast<DWORD>(data.size() < (1u << 30) ? data.size() : (1u << 30));
    DWORD done = 0;
    if (!WriteFile(h, data.data(), chunk, &done, nullptr)) {
      *err = systemMessage(GetLastError());
      return total + done;
    }
    total += done;
    if (done < chunk) {
      *err = "short write";
      return total;
    }
    data.remove_prefix(done);
  }
  return total;
}

void closeFile(File& file) {
  HANDLE h = toHandle(file);
  if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  file.handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

}  // namespace platform
