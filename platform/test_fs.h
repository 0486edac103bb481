// Test-only: building small file trees in a fresh temporary directory.
// Linked only into test programs (library korvanel_platform_testutil).
// Paths are UTF-8. Helpers that need a POSIX file system (links, FIFOs,
// permission bits) return false on Windows, and tests skip on that.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace testfs {

// A new, empty directory under the system's temporary directory; "" on failure.
std::string makeTempDir();

// Removes the tree without following links, giving directories back the
// permissions a test took from them first. Errors are ignored.
void removeTree(const std::string& path);

// dir + the separator the directory walker joins with + name.
std::string join(const std::string& dir, const std::string& name);

bool makeDir(const std::string& path);
// Writes bytes into a new or truncated file; false on failure.
bool writeFile(const std::string& path, std::string_view bytes);
// The file's bytes, or "" when it cannot be read.
std::string readFile(const std::string& path);

// True when this program was built for Windows, where only the owner-write
// permission bit and no symbolic links are dependable.
bool builtForWindows();

// A path in the build tree, as the build wrote it, the way this program
// must name it: under wine a POSIX path lies on drive Z:.
std::string buildTreePath(const std::string& path);

bool makeSymlink(const std::string& target, const std::string& link);
bool makeFifo(const std::string& path);
// Whether work opens the FIFO at path (POSIX; false elsewhere): a writer
// waits on its own thread meanwhile, which any opening for reading, even a
// non-blocking one that is closed at once, lets go on.
bool opensFifo(const std::string& path, const std::function<void()>& work);
// Makes the file dir/"c?.pem" holding bytes, where ? makes the name no
// valid Unicode text: the byte 0xFF on POSIX, an unpaired surrogate (U+D800)
// on Windows. False where the file system refuses such a name.
bool writeFileWithUndecodableName(const std::string& dir, std::string_view bytes);
// POSIX permission bits, e.g. 0 to make a file unreadable.
bool setMode(const std::string& path, unsigned mode);
// True where permission bits do not stop this process (root).
bool ignoresPermissions();

bool renamePath(const std::string& from, const std::string& to);
// True where the walk reads the entries of a directory through the
// directory it opened (POSIX descriptors), so that they are still found
// when the directory has been renamed meanwhile.
bool walkOpensRelative();

// The number of descriptors this process has open (POSIX), or -1 where
// that cannot be told; for tests that nothing is left open.
int openDescriptorCount();

// What plainWalk saw.
struct PlainWalkCount {
  size_t entries = 0;  // every entry below the root
  size_t files = 0;    // files read
  size_t bytes = 0;    // bytes read
};

// A baseline for benchmarks, POSIX only (false elsewhere): walks root with
// plain system calls, in listing order, types from the listing and no
// status call per entry, never entering links; reads whole each regular
// file or link whose name select accepts, with one open, one fstat and one
// read.
bool plainWalk(const std::string& root, const std::function<bool(std::string_view name)>& select,
               PlainWalkCount* count);

// Runs work on its own thread and waits at most timeout for it. Returns
// false when it has not finished by then; the thread is then abandoned
// (it must own everything it touches) and the process ends it on exit.
bool finishesWithin(std::function<void()> work, std::chrono::milliseconds timeout);

// A directory tree that removes itself.
class TempDir {
 public:
  TempDir() : path_(makeTempDir()) {}
  ~TempDir() {
    if (!path_.empty()) removeTree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return join(path_, name); }

 private:
  std::string path_;
};

// One temporary directory for the whole test program, made on first use
// and removed when the program ends: for tests that need a path but no
// tree of their own. Never shared with another process.
const TempDir& programTempDir();

}  // namespace testfs
