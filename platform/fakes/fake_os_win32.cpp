#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <vector>

#include "platform/fakes/fake_os.h"

namespace fake {

void init() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

namespace {

std::string utf8(const wchar_t* s, int n) {
  int len = WideCharToMultiByte(CP_UTF8, 0, s, n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, n, out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace

std::string exePath(const char*) {
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  return utf8(buf.data(), static_cast<int>(n));
}

std::vector<std::string> arguments(int, char**) {
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(utf8(wargv[i], static_cast<int>(wcslen(wargv[i]))));
  LocalFree(wargv);
  return out;
}

void write(bool toStderr, std::string_view data) {
  HANDLE h = GetStdHandle(toStderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (!data.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 20));
    if (!WriteFile(h, data.data(), want, &n, nullptr)) ExitProcess(99);
    data.remove_prefix(n);
  }
}

size_t readStdin() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  char buf[4096];
  size_t total = 0;
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) total += n;
  return total;
}

void startHolder(const std::string&, const std::string& ms) {
  std::vector<wchar_t> self(32768);
  GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  std::wstring cmd =
      L"\"" + std::wstring(self.data()) + L"\" --hold " + std::wstring(ms.begin(), ms.end());
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  if (CreateProcessW(self.data(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                     &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

void terminate() { TerminateProcess(GetCurrentProcess(), 1); }

}  // namespace fake
