// The system takes a path as a C string, which ends at the first NUL byte:
// a path holding one would reach the system as another, shorter name. Every
// entry point that takes a path refuses such a path before any system call.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text that a path holding a NUL byte is refused with.
inline constexpr std::string_view kPathHoldsNul = "path contains a NUL byte";

// True when path holds a NUL byte.
inline bool holdsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// False when path holds a NUL byte; then *err is "<verb> <path up to the
// NUL>: path contains a NUL byte" (the path as far as a reader can see it).
[[nodiscard]] inline bool checkPathNul(std::string_view verb, std::string_view path,
                                       std::string* err) {
  size_t nul = path.find('\0');
  if (nul == std::string_view::npos) return true;
  *err = std::string(verb) + " " + std::string(path.substr(0, nul)) + ": " +
         std::string(kPathHoldsNul);
  return false;
}

}  // namespace platform
