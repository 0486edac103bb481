// The process's command line and console streams.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Prepares the console streams: on Windows, standard output and standard
// error are put into binary mode so that "\n" is written as a bare line feed.
void initConsole();

// The command-line arguments as UTF-8, the program name first, exactly as
// it was typed. On Windows they come from the wide-character command line;
// argc and argv are used elsewhere.
std::vector<std::string> commandLine(int argc, char** argv);

// Writes the bytes unchanged and flushes.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// "linux/amd64", "windows/amd64", ...: the system and processor architecture
// this program was built for.
const char* buildPlatform();

}  // namespace platform
