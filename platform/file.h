// File creation for the evidence writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// An open file handle; -1 (POSIX descriptor) or INVALID_HANDLE_VALUE
// (Windows) when closed.
struct File {
  intptr_t handle = -1;
};

// Creates path for writing only, exclusively: fails if anything exists at
// the path, a symbolic link included (never followed). The new file gets
// permission 0600 (on Windows: not read-only), and other processes may read
// and write it while it is open. On failure *err is "open " + path + ": " +
// the system's message.
bool createExclusive(const std::string& path, File* file, std::string* err);

// Writes all the bytes, retrying partial writes. Returns the number of bytes
// the file took; when that is fewer, also sets *err to the system's one-line
// message without the path (the caller names the file), or "short write".
size_t writeFile(File& file, std::string_view data, std::string* err);

// Closes the file if open; errors from closing are ignored.
void closeFile(File& file);

}  // namespace platform
