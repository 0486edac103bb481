// Reading files: a whole certificate file, bounded, without waiting on
// anything that is not a regular file; and sequential reading in chunks of a
// file the operator named, so that callers bound their own memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

struct WalkEntry;

// What refuses a path that names no regular file, after "<path>: ".
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// Which step of a read failed, for callers that decide on it (the error
// text says the same to people).
enum class ReadFailure { None, Open, Read, NotRegular };

// Reads at most cap bytes of the regular file at path into *data. A link to
// a regular file is read through the link. What is not a regular file (a
// FIFO, a device, a directory) is refused without opening it, where the
// system can tell beforehand (POSIX), and opening never blocks: anything
// that turns out not to be a regular file once open is refused without
// reading it. The file is closed on every
// path. On failure *err is one line: "open <path>: <message>",
// "read <path>: <message>" or "<path>: not a regular file", and *why (when
// given) says which: Open, Read or NotRegular; None on success.
[[nodiscard]] bool readFileCapped(const std::string& path, size_t cap, std::string* data,
                                  std::string* err, ReadFailure* why = nullptr);

// readFileCapped for the entry a walk is visiting, opened on POSIX relative
// to the directory being walked (no path is resolved from the root again).
// A regular file larger than maxSize once open is refused without reading
// it, with *err "<path>: larger than <maxSize> bytes". One open, one status
// call and, for a file that fits, normally one read.
[[nodiscard]] bool readEntryCapped(const WalkEntry& entry, uint64_t maxSize, size_t cap,
                                   std::string* data, std::string* err);

// One read call of the system: up to size bytes into buf. Returns how many
// it took, 0 at the end of the file, or -1 with *err set to the error's text.
using ReadOnce = std::function<long long(char* buf, size_t size, std::string* err)>;

// The reading loop of readFileCapped and readEntryCapped, apart from the
// system call so that it is tested on every system: reads into *data
// (keeping its room) until the end of the file or cap bytes, whichever
// comes first. size is what the system reported for the file: the first
// read asks for one byte past it, and a short read that reaches it ends the
// file as it stood, without another read to hear the end (a size of 0 says
// nothing: some file systems report it for files that hold text). A failed
// read leaves *data empty.
[[nodiscard]] bool readAllCapped(uint64_t size, size_t cap, const ReadOnce& read, std::string* data,
                                 std::string* err);

// A file open for reading, closed when the object goes; -1 (POSIX
// descriptor or INVALID_HANDLE_VALUE, Windows) when closed. Only moved,
// never copied, so that one object owns the handle.
struct InputFile {
  intptr_t handle = -1;
  std::string path;

  InputFile() = default;
  InputFile(InputFile&& other) noexcept
      : handle(std::exchange(other.handle, -1)), path(std::move(other.path)) {}
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
};

// Opens path for reading, closing what *file held. On failure *err is
// "open " + path + ": " + the system's message ("path contains a NUL byte"
// for a path holding one, named up to it).
[[nodiscard]] bool openRead(const std::string& path, InputFile* file, std::string* err);

// Reads up to size bytes into buf. *got is 0 at the end of the file. On
// failure returns false with *err "read " + path + ": " + the system's message.
[[nodiscard]] bool readSome(InputFile& file, char* buf, size_t size, size_t* got, std::string* err);

// Closes the file if open; the object's destructor does the same.
void closeRead(InputFile& file);

inline InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    closeRead(*this);
    handle = std::exchange(other.handle, -1);
    path = std::move(other.path);
  }
  return *this;
}

inline InputFile::~InputFile() { closeRead(*this); }

}  // namespace platform
