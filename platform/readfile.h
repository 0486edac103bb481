// Reading a whole file, bounded, without waiting on anything that is not one.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads at most cap bytes of the regular file at path into *data. A link to
// a regular file is read through the link. Opening never blocks: anything
// that turns out not to be a regular file once open (a FIFO, a device, a
// directory) is refused without reading it. The file is closed on every
// path. On failure *err is one line: "open <path>: <message>",
// "read <path>: <message>" or "<path>: not a regular file".
bool readFileCapped(const std::string& path, size_t cap, std::string* data, std::string* err);

}  // namespace platform
