#include <vector>

#include "platform/env.h"
#include "platform/win32_util.h"

namespace platform {

bool getEnv(const std::string& name, std::string* value) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return false;
  std::vector<wchar_t> buf(n);
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  if (got >= n) return false;
  *value = narrow(std::wstring_view(buf.data(), got));
  return true;
}

bool setEnv(const std::string& name, const std::string& value) {
  return SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()) != 0;
}

bool currentDirectory(std::string* path) {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return false;
  std::vector<wchar_t> buf(n);
  DWORD got = GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return false;
  *path = narrow(std::wstring_view(buf.data(), got));
  return true;
}

}  // namespace platform
