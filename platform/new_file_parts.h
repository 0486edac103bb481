// The pieces of writeNewFile. The flow and the temporary file's name are the
// same on every system (new_file.cpp); each system file provides the calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace platform {

// The temporary name for a new file at path: in the same folder (only the
// part after the last '/', '\\' or ':' changes, so no system reads it as
// another folder), "." + the file's name + "." + 16 hex digits of random +
// ".tmp". A long name is cut to at most kTempNameKeep bytes, never inside a
// UTF-8 sequence, so that the temporary name stays within the system's
// limit wherever the target's name does.
inline constexpr size_t kTempNameKeep = 96;
std::string tempPathFor(std::string_view path, uint64_t random);

// How many temporary names are tried before giving up.
inline constexpr int kTempNameTries = 16;

// How many bytes of a new file are written before the system is asked to
// start writing them to the disk (startWriteback).
inline constexpr uint64_t kWritebackStep = 8u << 20;

// 64 bits from the system's random source (or, failing that, from the clock
// and the process).
uint64_t tempRandom();

enum class CreateResult { Created, Exists, Failed };

// Creates tmp exclusively for writing, never through a link, with
// permission 0600, as a file on a disk. *message is the system's message on
// failure (without a path).
CreateResult createTemp(const std::string& tmp, File* file, std::string* message);

// Flushes the file's bytes to the disk and closes it; false with the system's
// message when either fails. The file is closed in every case.
[[nodiscard]] bool syncAndClose(File& file, std::string* message);

// Asks the system to start writing [from, from + size) of the file to the
// disk now, without waiting for it, so that the flush of a large file at the
// end has less left to do. Only a hint: nothing is reported.
void startWriteback(const File& file, uint64_t from, uint64_t size);

// Gives the complete temporary file the name path, failing with Exists if
// anything is at path by now; Created once the file is there, under path
// only.
CreateResult moveNoReplace(const std::string& tmp, const std::string& path, std::string* message);

// Removes the temporary file; errors are ignored.
void removeTemp(const std::string& tmp);

// The system's message for an existing path, as the exclusive creation of a
// file gives it: "File exists" (POSIX), "The file exists." (Windows).
std::string existsMessage();

}  // namespace platform
