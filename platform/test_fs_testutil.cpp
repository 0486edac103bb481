#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <system_error>
#include <thread>

#include "platform/test_fs.h"

namespace testfs {
namespace fs = std::filesystem;
namespace {

fs::path fromUtf8(const std::string& s) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string toUtf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// Gives every directory under p back its owner's rights so that its
// entries can be removed. Links are not followed.
void restoreDirectories(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(p, ec))) return;
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    restoreDirectories(it->path());
  }
}

}  // namespace

std::string makeTempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return "";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = base / ("korvanel-test-" + std::to_string(rd()) + std::to_string(rd()));
    if (fs::create_directory(p, ec)) return toUtf8(p);
  }
  return "";
}

void removeTree(const std::string& path) {
  std::error_code ec;
  restoreDirectories(fromUtf8(path));
  fs::remove_all(fromUtf8(path), ec);
}

bool makeDir(const std::string& path) {
  std::error_code ec;
  return fs::create_directory(fromUtf8(path), ec);
}

bool writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(fromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
  std::ifstream in(fromUtf8(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool renamePath(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(fromUtf8(from), fromUtf8(to), ec);
  return !ec;
}

std::string buildTreePath(const std::string& path) {
  fs::path p = path;
  if (fs::path::preferred_separator == '\\' && !p.has_root_name()) {
    p = fs::path("Z:" + p.string());
  }
  return p.make_preferred().string();
}

bool finishesWithin(std::function<void()> work, std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return finished.wait_for(timeout) == std::future_status::ready;
}

const TempDir& programTempDir() {
  static const TempDir dir;
  return dir;
}

}  // namespace testfs
