#include <windows.h>

#include "platform/file.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

HANDLE toHandle(const File& file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

bool createExclusive(const std::string& path, File* file, std::string* err) {
  closeFile(*file);
  std::wstring wide;
  if (!widenPathToOpen(path, &wide, err)) return false;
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
  // A device name (NUL, CON, COM1, also with an extension or a directory
  // before it) opens the device, which CREATE_NEW does not count as
  // existing: written to, the evidence would go nowhere. Nothing was
  // created on a disk, so there is nothing to remove.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *err = "open " + path + ": not a regular file on a disk";
    return false;
  }
  file->handle = reinterpret_cast<intptr_t>(h);
  return true;
}

size_t writeFile(File& file, std::string_view data, std::string* err) {
  HANDLE h = toHandle(file);
  return writeAll(
      data,
      [h](std::string_view rest, std::string* writeErr) -> long long {
        // WriteFile counts in DWORDs; large buffers go in pieces.
        DWORD chunk = static_cast<DWORD>(rest.size() < (1u << 30) ? rest.size() : (1u << 30));
        DWORD done = 0;
        if (WriteFile(h, rest.data(), chunk, &done, nullptr)) return done;
        DWORD code = GetLastError();
        // Bytes taken before the error still count; the error comes back
        // on the next call, which has nothing of them to write again.
        if (done > 0) return done;
        *writeErr = systemMessage(code);
        return -1;
      },
      err);
}

void closeFile(File& file) {
  HANDLE h = toHandle(file);
  if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  file.handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

}  // namespace platform
