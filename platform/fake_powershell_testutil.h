// Test support: a directory of its own holding a copy of the test stand-in
// for powershell.exe (fakes/fake_powershell.cpp), and a scoped search path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class FakeDir {
 public:
  // Makes a fresh temporary directory; with withFake, copies the stand-in
  // into it as powershell.exe.
  explicit FakeDir(bool withFake = true);
  ~FakeDir();
  FakeDir(const FakeDir&) = delete;
  FakeDir& operator=(const FakeDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  std::string str() const { return dir_.string(); }
  // The commands the stand-in runs, one a line.
  void script(std::string_view commands) const;
  void writeFile(std::string_view name, std::string_view data) const;
  std::string readFile(std::string_view name) const;
  // Whether the stand-in in this directory has been started.
  bool ran() const;

 private:
  std::filesystem::path dir_;
};

// The stand-in program itself.
std::filesystem::path fakePowershellBinary();

// Sets PATH to the entries joined by the system's list separator for the
// scope, then restores it.
class ScopedPath {
 public:
  explicit ScopedPath(const std::vector<std::string>& entries);
  ~ScopedPath();
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  bool had_;
  std::string old_;
};

// Changes the current directory for the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace platform
