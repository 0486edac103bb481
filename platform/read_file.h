// Reading files: a whole certificate file, bounded, without waiting on
// anything that is not a regular file; and sequential reading in chunks of a
// file the operator named, so that callers bound their own memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Reads at most cap bytes of the regular file at path into *data. A link to
// a regular file is read through the link. Opening never blocks: anything
// that turns out not to be a regular file once open (a FIFO, a device, a
// directory) is refused without reading it. The file is closed on every
// path. On failure *err is one line: "open <path>: <message>",
// "read <path>: <message>" or "<path>: not a regular file".
bool readFileCapped(const std::string& path, size_t cap, std::string* data, std::string* err);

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
