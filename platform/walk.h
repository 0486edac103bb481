// Walking a directory tree without following links.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class EntryType {
  Error,      // could not be examined or, for a directory, listed: see error
  File,       // regular file
  Directory,  // directory; its entries follow it
  Link,       // symbolic link; on Windows also junctions and mount points
  Other,      // FIFO, socket, device
};

// One entry of a walk, described as itself: a link has the link's own type
// and size, never its target's.
struct WalkEntry {
  std::string path;  // UTF-8; the root as given, then joined with the separator
  EntryType type = EntryType::Error;
  uint64_t size = 0;  // as the system reports it for the entry itself
  std::string error;  // one line, set for EntryType::Error only
  // Valid during the visit only, for readEntryCapped: on POSIX the open
  // directory that holds the entry (-1 for the root, and on Windows) and
  // the entry's name in it, so that no path is resolved from the root again.
  intptr_t dir = -1;
  std::string_view name;
};

// What a walk reports beyond each entry's path and type.
struct WalkOptions {
  // Each entry's size. Without it, size is what the walk knows for free:
  // the root's, and below it 0 on POSIX (where the walk then asks the
  // system about an entry only when the listing does not say what it is)
  // or the listed size on Windows. An entry that vanishes between the
  // listing and its visit is then still reported with its listed type.
  bool sizes = true;
};

// Called for each entry; returns false to end the walk at once.
using WalkVisitor = std::function<bool(const WalkEntry&)>;

// Walks the tree at root depth-first: the root first, each directory before
// its contents, the entries of one directory in byte-wise order of their
// UTF-8 names. Links (on Windows, the reparse points that stand for another
// name: symbolic links, junctions, mount points) are reported as themselves
// and never descended. A root that is not a directory is the only entry.
//
// An entry that cannot be examined, or a directory that cannot be listed, is
// reported once as an Error entry (in place of the directory entry) and the
// walk goes on with the next one; none of that ends the walk. Paths are
// joined with "/" (POSIX) or "\" (Windows), without doubling a separator
// the parent already ends with.
//
// Returns false and sets *err only when the walk as a whole cannot be done:
// a root holding a NUL byte, which no system call could name.
[[nodiscard]] bool walkTree(const std::string& root, const WalkVisitor& visit, std::string* err);
[[nodiscard]] bool walkTree(const std::string& root, const WalkOptions& options,
                            const WalkVisitor& visit, std::string* err);

// How the Windows walk classes an entry from its attributes and, for a
// reparse point, its tag. Only name surrogates are links; any other reparse
// point (a cloud-file placeholder, a deduplicated file) is the file or
// directory it holds, and a directory of that kind is walked into.
EntryType windowsEntryType(uint32_t attributes, uint32_t reparseTag);

}  // namespace platform
