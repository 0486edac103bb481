#include <windows.h>

#include <filesystem>

#include "platform/test_fs.h"

namespace testfs {

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

// Links need a privilege or developer mode on Windows, and FIFOs and
// permission bits do not exist there: the tests that need them skip.
bool makeSymlink(const std::string&, const std::string&) { return false; }
bool makeFifo(const std::string&) { return false; }
bool opensFifo(const std::string&, const std::function<void()>&) { return false; }
bool setMode(const std::string&, unsigned) { return false; }
bool ignoresPermissions() { return true; }
bool builtForWindows() { return true; }
bool walkOpensRelative() { return false; }
int openDescriptorCount() { return -1; }

bool plainWalk(const std::string&, const std::function<bool(std::string_view)>&, PlainWalkCount*) {
  return false;
}

bool writeFileWithUndecodableName(const std::string& dir, std::string_view bytes) {
  std::wstring path =
      std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(dir.data()), dir.size()))
          .wstring();
  path += L"\\c";
  path.push_back(static_cast<wchar_t>(0xD800));
  path += L".pem";
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
            done == bytes.size();
  CloseHandle(h);
  return ok;
}

}  // namespace testfs
