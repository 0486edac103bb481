/*
 * Reads a file through a Windows HANDLE stored as an integer in InputFile, from openRead through
 * readSome to closeRead.
 */
#include <climits>

#include "platform/read_file.h"
#include "platform/win32_util.h"

namespace platform {

bool openRead(const std::string& path, InputFile* file, std::string* err) {
  closeRead(*file);
  HANDLE h = openForRead(path, err);
  if (h == INVALID_HANDLE_VALUE) return false;
  file->handle = reinterpret_cast<intptr_t>(h);
  file->path = path;
  return true;
}

bool readSome(InputFile& file, char* buf, size_t size, size_t* got, std::string* err) {
  // ReadFile counts in 32 bits, so a request for 3 GiB is cut to 2147483647 bytes; callers go by
  // *got, not by size.
  DWORD want =
      size > static_cast<size_t>(INT_MAX) ? static_cast<DWORD>(INT_MAX) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(file.handle), buf, want, &n, nullptr)) {
    DWORD code = GetLastError();
    // A pipe whose writer has closed ends in an error here; it becomes success with 0 bytes, like
    // the end of a file.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
      *got = 0;
      return true;
    }
    *err = "read " + file.path + ": " + systemMessage(code);
    return false;
  }
  *got = n;
  return true;
}

void closeRead(InputFile& file) {
  if (file.handle != reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE) && file.handle != -1)
    CloseHandle(reinterpret_cast<HANDLE>(file.handle));
  file.handle = -1;
}

}  // namespace platform
