#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/read_file.h"
#include "platform/walk.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

// Sets *why (when given) and returns false.
bool failed(ReadFailure kind, ReadFailure* why) {
  if (why) *why = kind;
  return false;
}

// Opens path and reads it as readEntryCapped says. The handle is closed on
// every path.
bool readPath(const std::string& path, uint64_t maxSize, size_t cap, std::string* data,
              std::string* err, ReadFailure* why = nullptr) {
  data->clear();
  HANDLE h = openForRead(path, err);
  if (h == INVALID_HANDLE_VALUE) return failed(ReadFailure::Open, why);
  // Device names (CON, AUX, COM1, ...) and pipes open too: read disk files only.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *err = path + ": " + std::string(kNotRegularFile);
    CloseHandle(h);
    return failed(ReadFailure::NotRegular, why);
  }
  uint64_t reported = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (reported > maxSize) {
    *err = path + ": larger than " + std::to_string(maxSize) + " bytes";
    CloseHandle(h);
    return false;
  }

  const bool complete = readAllCapped(
      reported, cap,
      [h, &path](char* buf, size_t want, std::string* text) -> long long {
        DWORD got = 0;
        if (!ReadFile(h, buf, static_cast<DWORD>(std::min<size_t>(want, 1u << 30)), &got,
                      nullptr)) {
          *text = "read " + path + ": " + systemMessage(GetLastError());
          return -1;
        }
        return got;
      },
      data, err);
  CloseHandle(h);
  return complete || failed(ReadFailure::Read, why);
}

}  // namespace

bool readFileCapped(const std::string& path, size_t cap, std::string* data, std::string* err,
                    ReadFailure* why) {
  if (why) *why = ReadFailure::None;
  return readPath(path, std::numeric_limits<uint64_t>::max(), cap, data, err, why);
}

bool readEntryCapped(const WalkEntry& entry, uint64_t maxSize, size_t cap, std::string* data,
                     std::string* err) {
  // The listing gave a file's size: one that is too large is not opened.
  if (entry.type == EntryType::File && entry.size > maxSize) {
    data->clear();
    *err = entry.path + ": larger than " + std::to_string(maxSize) + " bytes";
    return false;
  }
  return readPath(entry.path, maxSize, cap, data, err);
}

}  // namespace platform
