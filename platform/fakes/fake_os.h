// The system calls of the test stand-in for powershell.exe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

// Puts the standard streams into binary mode.
void init();
// The path of this program (argv0 where that is it).
std::string exePath(const char* argv0);
// The arguments as UTF-8, the program first.
std::vector<std::string> arguments(int argc, char** argv);
void write(bool toStderr, std::string_view data);
// Reads standard input to its end; returns the byte count.
size_t readStdin();
// Starts "<self> --hold MS" with this process's standard streams.
void startHolder(const std::string& self, const std::string& ms);

// Ends this process as a termination request would: POSIX raises SIGTERM,
// Windows kills the process with exit code 1.
void terminate();

}  // namespace fake
