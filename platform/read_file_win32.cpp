#include <algorithm>
#include <cstdint>

#include "platform/read_file.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

constexpr size_t kChunk = 64 * 1024;

}  // namespace

bool readFileCapped(const std::string& path, size_t cap, std::string* data, std::string* err) {
  data->clear();
  if (path.find('\0') != std::string::npos) {
    *err = "open " + path.substr(0, path.find('\0')) + ": path contains a NUL byte";
    return false;
  }
  std::wstring wide;
  if (!widenPath(path, &wide)) {
    *err = "open " + path + ": " + systemMessage(ERROR_INVALID_NAME);
    return false;
  }
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open; a reparse
  // point is followed to its target. Others may go on writing, renaming or
  // deleting the file while we read it.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = "open " + path + ": " + systemMessage(GetLastError());
    return false;
  }
  // Device names (CON, AUX, COM1, ...) and pipes open too: read disk files only.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *err = path + ": not a regular file";
    CloseHandle(h);
    return false;
  }

  uint64_t reported = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  size_t expected = reported > cap ? cap : static_cast<size_t>(reported);
  std::string out;
  size_t used = 0;
  out.resize(std::min(cap, std::max(expected, kChunk - 1) + 1));
  while (used < cap) {
    if (used == out.size()) out.resize(std::min(cap, out.size() + std::max(out.size(), kChunk)));
    DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - used, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h, out.data() + used, want, &got, nullptr)) {
      *err = "read " + path + ": " + systemMessage(GetLastError());
      CloseHandle(h);
      return false;
    }
    if (got == 0) break;
    used += got;
  }
  CloseHandle(h);
  out.resize(used);
  *data = std::move(out);
  return true;
}

}  // namespace platform
