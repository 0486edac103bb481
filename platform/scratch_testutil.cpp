#include "platform/scratch_testutil.h"

#include <fstream>
#include <iterator>
#include <random>
#include <string_view>

#include "platform/console.h"

namespace platform {

ScratchDir::ScratchDir() {
  std::random_device random;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path candidate = base / ("korvanel-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path = candidate;
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string ScratchDir::file(const std::string& name) const { return (path / name).string(); }

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool builtForWindows() { return std::string_view(buildPlatform()).starts_with("windows/"); }

}  // namespace platform
