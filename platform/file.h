// File creation for the evidence writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// An open file handle, closed when the object goes away; it can be moved but
// not copied, so that exactly one owner closes it. handle is -1 (a POSIX
// descriptor, or INVALID_HANDLE_VALUE on Windows) when closed.
struct File {
  intptr_t handle = -1;

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool isOpen() const { return handle != -1; }
};

// Creates path for writing only, exclusively: fails if anything exists at
// the path, a symbolic link included (never followed). The new file gets
// permission 0600 (on Windows: not read-only), and other processes may read
// and write it while it is open. What is created must be a file on a disk:
// a Windows device name (NUL, CON, COM1.txt, ...) opens a device instead,
// and is refused. On failure *err is "open " + path + ": " + the system's
// message, or "not a regular file on a disk" for a device; a path holding
// a NUL byte is refused before the system sees it.
[[nodiscard]] bool createExclusive(const std::string& path, File* file, std::string* err);

// Writes all the bytes, retrying partial writes until every byte is taken or
// the system reports an error. Returns the number of bytes the file took;
// when that is fewer, *err is the system's one-line message without the path
// (the caller names the file).
size_t writeFile(File& file, std::string_view data, std::string* err);

// Closes the file if open; errors from closing are ignored.
void closeFile(File& file);

// One write call of the system: takes up to data.size() bytes and returns
// how many it took; -1 with *err set to the system's message on an error.
using WriteOnce = std::function<long long(std::string_view data, std::string* err)>;

// The retry loop of writeFile, apart from the system call so that it is
// tested on every system: calls write on the rest of data until all of it
// is taken or it fails. A call that takes nothing without an error counts
// as an error, "no bytes written", rather than being retried for ever.
size_t writeAll(std::string_view data, const WriteOnce& write, std::string* err);

}  // namespace platform
