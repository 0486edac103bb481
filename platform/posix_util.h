// Helpers shared by the POSIX implementations in this folder. Only
// *_posix.cpp files include this header.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// open(2) of path with flags (and mode, for a file it creates), retried
// when a signal interrupts it. -1 on failure, with *err "open <path>:
// <message>"; a path holding a NUL byte is refused before the call, named
// up to the NUL.
int openPath(const std::string& path, int flags, mode_t mode, std::string* err);

}  // namespace platform
