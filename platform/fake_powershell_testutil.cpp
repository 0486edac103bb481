#include "platform/fake_powershell_testutil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/test_fs.h"

namespace platform {

namespace fs = std::filesystem;

fs::path fakePowershellBinary() { return testfs::buildTreePath(KORVANEL_FAKE_POWERSHELL); }

FakeDir::FakeDir(bool withFake) {
  std::random_device rd;
  for (;;) {
    dir_ = fs::temp_directory_path() / ("korvanel-fake-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(dir_, ec)) break;
    if (ec) ADD_FAILURE() << "create " << dir_ << ": " << ec.message();
    if (ec) break;
  }
  dir_ = fs::absolute(dir_);
  if (withFake) {
    fs::path target = dir_ / "powershell.exe";
    fs::copy_file(fakePowershellBinary(), target);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
  }
}

FakeDir::~FakeDir() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void FakeDir::script(std::string_view commands) const { writeFile("fake.txt", commands); }

void FakeDir::writeFile(std::string_view name, std::string_view data) const {
  std::ofstream f(dir_ / name, std::ios::binary);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string FakeDir::readFile(std::string_view name) const {
  std::ifstream f(dir_ / name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool FakeDir::ran() const { return fs::exists(dir_ / "ran"); }

ScopedPath::ScopedPath(const std::vector<std::string>& entries) {
  had_ = getEnv("PATH", &old_);
  std::string value;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) value.push_back(searchPathSeparator());
    value += entries[i];
  }
  EXPECT_TRUE(setEnv("PATH", value)) << "could not set PATH";
}

ScopedPath::~ScopedPath() { EXPECT_TRUE(setEnv("PATH", had_ ? old_ : "")) << "could not set PATH"; }

ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

}  // namespace platform
