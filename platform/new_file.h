// Output files that are never seen half-written: the bytes go into a
// temporary file beside the target, and only a complete file is given the
// target's name, by a move that never replaces what is already there.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Takes the next bytes of the file's content. Returns false once a write has
// failed; later calls then write nothing.
using PutBytes = std::function<bool(std::string_view bytes)>;

// Produces the whole content of a file, in order, through put.
using FileContent = std::function<void(const PutBytes& put)>;

// Checks, before any work is done for it, that path can become a new file:
// nothing exists at the path (a symbolic link included, never followed) and
// its folder exists; on Windows also that the name is not a device (NUL,
// CON, COM1.txt, ...). On failure *err is what creating it would say: "open
// " + path + ": " + the system's message (for an existing path the system's
// text that the file exists), or "not a regular file on a disk".
[[nodiscard]] bool checkNewFile(const std::string& path, std::string* err);

// Creates path with the bytes content gives it, such that the path either
// holds all of them or nothing at all, whatever fails and when:
//   1. checkNewFile(path);
//   2. a new temporary file in the path's folder, ".<name>.<random>.tmp",
//      created exclusively (retried under another name while one exists),
//      with permission 0600 (on Windows: not read-only);
//   3. the content, then a flush to the disk and a close, each checked;
//   4. a move to path that fails if anything exists there by now (POSIX: a
//      hard link to path, then the temporary name removed; Windows: a
//      rename that refuses an existing target, written through).
// On any failure the temporary file is removed and *err says what failed:
// "open PATH: ..." for the creation or the move (EEXIST: "open PATH: File
// exists"), "write PATH: <system message>" for a write, flush or close.
[[nodiscard]] bool writeNewFile(const std::string& path, const FileContent& content,
                                std::string* err);

// writeNewFile with text as the whole content.
[[nodiscard]] bool writeNewFile(const std::string& path, std::string_view text, std::string* err);

}  // namespace platform
