#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/read_file.h"
#include "platform/walk.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

constexpr size_t kChunk = 64 * 1024;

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

  size_t expected = reported > cap ? cap : static_cast<size_t>(reported);
  // Read straight into *data, keeping what room it has.
  std::string& out = *data;
  size_t used = 0;
  out.resize(std::min(cap, (expected > 0 ? expected : kChunk - 1) + 1));
  while (used < cap) {
    if (used == out.size()) out.resize(std::min(cap, out.size() + std::max(out.size(), kChunk)));
    DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - used, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h, out.data() + used, want, &got, nullptr)) {
      *err = "read " + path + ": " + systemMessage(GetLastError());
      CloseHandle(h);
      out.clear();
      return failed(ReadFailure::Read, why);
    }
    if (got == 0) break;
    used += got;
    // A short read that reaches the reported size is the end of the file
    // as it stood.
    if (got < want && expected > 0 && used >= expected) break;
  }
  CloseHandle(h);
  out.resize(used);
  return true;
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
