#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <chrono>
#include <cstdint>

#include "platform/new_file.h"
#include "platform/new_file_parts.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

HANDLE toHandle(const File& file) { return reinterpret_cast<HANDLE>(file.handle); }

// True when the system reads the path as a device (NUL, CON, COM1.txt,
// \\.\...): its full form is then a device path.
bool namesDevice(const std::wstring& wide) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.assign(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) return false;
  }
  return n >= 4 && full[0] == L'\\' && full[1] == L'\\' && full[2] == L'.' && full[3] == L'\\';
}

}  // namespace

bool checkNewFile(const std::string& path, std::string* err) {
  std::wstring wide;
  if (!widenPathToOpen(path, &wide, err)) return false;
  if (namesDevice(wide)) {
    *err = "open " + path + ": not a regular file on a disk";
    return false;
  }
  // The attributes of a link are its own: it is not followed.
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
    *err = "open " + path + ": " + existsMessage();
    return false;
  }
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND) return true;
  *err = "open " + path + ": " + systemMessage(code);
  return false;
}

uint64_t tempRandom() {
  unsigned int high = 0, low = 0;
  if (rand_s(&high) == 0 && rand_s(&low) == 0) return (uint64_t{high} << 32) | low;
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<uint64_t>(now) * 0x9E3779B97F4A7C15ull ^ GetCurrentProcessId();
}

CreateResult createTemp(const std::string& tmp, File* file, std::string* message) {
  closeFile(*file);
  std::wstring wide;
  if (!widenPath(tmp, &wide)) {
    *message = systemMessage(ERROR_INVALID_NAME);
    return CreateResult::Failed;
  }
  // As createExclusive: nothing that exists, not even a dangling link, is
  // opened, and the file is not read-only.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return CreateResult::Exists;
    *message = systemMessage(code);
    return CreateResult::Failed;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *message = "not a regular file on a disk";
    return CreateResult::Failed;
  }
  file->handle = reinterpret_cast<intptr_t>(h);
  return CreateResult::Created;
}

bool syncAndClose(File& file, std::string* message) {
  HANDLE h = toHandle(file);
  file.handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  bool ok = true;
  if (!FlushFileBuffers(h)) {
    *message = systemMessage(GetLastError());
    ok = false;
  }
  if (!CloseHandle(h) && ok) {
    *message = systemMessage(GetLastError());
    ok = false;
  }
  return ok;
}

// Windows has no call that starts a file's writeback without waiting for
// it; the flush at the end does all of it.
void startWriteback(const File&, uint64_t, uint64_t) {}

CreateResult moveNoReplace(const std::string& tmp, const std::string& path, std::string* message) {
  std::wstring from, to;
  if (!widenPath(tmp, &from) || !widenPath(path, &to)) {
    *message = systemMessage(ERROR_INVALID_NAME);
    return CreateResult::Failed;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails on anything at the
  // target, a link included. A scanner that has just opened the new file
  // without sharing its deletion holds the move off for a moment.
  DWORD code = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return CreateResult::Created;
    code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) break;
    Sleep(25);
  }
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return CreateResult::Exists;
  *message = systemMessage(code);
  return CreateResult::Failed;
}

void removeTemp(const std::string& tmp) {
  std::wstring wide;
  if (widenPath(tmp, &wide)) DeleteFileW(wide.c_str());
}

std::string existsMessage() { return systemMessage(ERROR_FILE_EXISTS); }

}  // namespace platform
