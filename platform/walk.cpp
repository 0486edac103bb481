// The system-independent part of the walker: the default options, and how
// the Windows walk classes an entry, kept here so that it is tested on every
// system.
#include "platform/walk.h"

namespace platform {
namespace {

// FILE_ATTRIBUTE_* and the name-surrogate bit of a reparse tag.
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeDevice = 0x40;
constexpr uint32_t kAttributeReparsePoint = 0x400;
constexpr uint32_t kTagNameSurrogate = 0x20000000;

}  // namespace

bool walkTree(const std::string& root, const WalkVisitor& visit, std::string* err) {
  return walkTree(root, WalkOptions{}, visit, err);
}

EntryType windowsEntryType(uint32_t attributes, uint32_t reparseTag) {
  if ((attributes & kAttributeReparsePoint) && (reparseTag & kTagNameSurrogate)) {
    return EntryType::Link;
  }
  if (attributes & kAttributeDirectory) return EntryType::Directory;
  if (attributes & kAttributeDevice) return EntryType::Other;
  return EntryType::File;
}

}  // namespace platform
