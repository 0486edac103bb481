// Sequential reading of a file the user named, in chunks, so that callers
// bound their own memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A file open for reading; -1 (POSIX descriptor) or INVALID_HANDLE_VALUE
// (Windows) when closed.
struct InputFile {
  intptr_t handle = -1;
  std::string path;
};

// Opens path for reading. On failure *err is "open " + path + ": " + the
// system's message.
bool openRead(const std::string& path, InputFile* file, std::string* err);

// Reads up to size bytes into buf. *got is 0 at the end of the file. On
// failure returns false with *err "read " + path + ": " + the system's message.
bool readSome(InputFile& file, char* buf, size_t size, size_t* got, std::string* err);

// Closes the file if open.
void closeRead(InputFile& file);

}  // namespace platform
