// clang-format off
#include <windows.h>  // first: shellapi.h relies on it
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

// A console gets the text as UTF-16 through WriteConsoleW, so that names
// outside the console's code page show correctly; a pipe or a file gets the
// bytes as they are. Neither path turns "\n" into "\r\n".
void writeHandle(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    std::wstring wide = widen(text);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
      DWORD chunk = static_cast<DWORD>(rest.size() < 16384 ? rest.size() : 16384);
      DWORD done = 0;
      if (!WriteConsoleW(h, rest.data(), chunk, &done, nullptr) || done == 0) return;
      rest.remove_prefix(done);
    }
    return;
  }
  while (!text.empty()) {
    DWORD chunk = static_cast<DWORD>(text.size() < (1u << 30) ? text.size() : (1u << 30));
    DWORD done = 0;
    if (!WriteFile(h, text.data(), chunk, &done, nullptr) || done == 0) return;
    text.remove_prefix(done);
  }
  // WriteFile keeps nothing back, so there is nothing to flush (and
  // FlushFileBuffers on a pipe would wait for the reader).
}

}  // namespace

void initConsole() {
  // Nothing here writes through the C runtime's streams, but whatever does
  // must not have its line feeds translated either.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> commandLine(int argc, char** argv) {
  // argv holds the arguments in the ANSI code page, which loses characters;
  // the wide command line has them all.
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(narrow(wargv[i]));
  LocalFree(wargv);
  return args;
}

void writeStdout(std::string_view text) { writeHandle(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) { writeHandle(STD_ERROR_HANDLE, text); }

const char* buildPlatform() {
#if defined(_M_X64) || defined(__x86_64__)
  return "windows/amd64";
#elif defined(_M_ARM64) || defined(__aarch64__)
  return "windows/arm64";
#elif defined(_M_IX86) || defined(__i386__)
  return "windows/386";
#else
  return "windows/unknown";
#endif
}

}  // namespace platform
