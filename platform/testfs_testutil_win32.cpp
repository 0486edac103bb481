#include "platform/testfs.h"

namespace testfs {

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

// Links need a privilege or developer mode on Windows, and FIFOs and
// permission bits do not exist there: the tests that need them skip.
bool makeSymlink(const std::string&, const std::string&) { return false; }
bool makeFifo(const std::string&) { return false; }
bool setMode(const std::string&, unsigned) { return false; }
bool ignoresPermissions() { return true; }

}  // namespace testfs
