// Test support: throw-away directories and whole-file reads and writes,
// through the standard library only so that tests run on every system.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the object goes away.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The path of name inside the directory, as a string.
  std::string file(const std::string& name) const;

  std::filesystem::path path;
};

// The file's bytes, or "" when it cannot be read.
std::string readBytes(const std::filesystem::path& path);
// Writes bytes into a new or truncated file; false on failure.
bool writeBytes(const std::filesystem::path& path, const std::string& bytes);

// True when this program was built for Windows, where only the owner-write
// permission bit and no symbolic links are dependable.
bool builtForWindows();

}  // namespace platform
