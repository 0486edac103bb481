#include <sys/stat.h>
#include <unistd.h>

#include "platform/test_fs.h"

namespace testfs {

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool makeSymlink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool setMode(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool writeFileWithUndecodableName(const std::string& dir, std::string_view bytes) {
  return writeFile(join(dir, "c\xff.pem"), bytes);
}

bool ignoresPermissions() { return ::geteuid() == 0; }

}  // namespace testfs
