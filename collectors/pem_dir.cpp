#include "collectors/pem_dir.h"

#include <cstdint>
#include <limits>

#include "certs/blob.h"
#include "platform/read_file.h"
#include "platform/walk.h"
#include "text/text.h"

namespace collectors {
namespace {

constexpr std::string_view kSource = "Selected certificate directory";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The length of a leading "C:" or "\\server\share" ("//server/share").
size_t volumePrefixLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 2;
  }
  if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    size_t i = 2;
    while (i < path.size() && !isSeparator(path[i])) ++i;  // server
    if (i == path.size()) return 0;                        // "\\server" alone is a path
    ++i;
    if (i == path.size() || isSeparator(path[i])) return 0;  // no share name
    while (i < path.size() && !isSeparator(path[i])) ++i;    // share
    return i;
  }
  return 0;
}

std::string_view finalElement(std::string_view path) {
  size_t last = path.find_last_of("/\\");
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

}  // namespace

bool isCertificateFileName(std::string_view path) {
  // The extensions read are a dot and three ASCII letters, and no character
  // but those letters lower-cases to one of them: the name qualifies exactly
  // when its last four bytes are one of them, ASCII letters in any case.
  // (Or-ing 0x20 maps a byte to one of the lower-case letters only from that
  // letter or its capital.)
  if (path.size() < 4 || path[path.size() - 4] != '.') return false;
  char ext[3];
  for (size_t i = 0; i < 3; ++i) ext[i] = static_cast<char>(path[path.size() - 3 + i] | 0x20);
  std::string_view e(ext, 3);
  return e == "pem" || e == "crt" || e == "cer";
}

std::string baseName(std::string_view path) {
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumePrefixLength(path));
  return std::string(finalElement(path));
}

std::string fileExtension(std::string_view path) {
  std::string_view name = finalElement(path);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return text::toLower(name.substr(dot));
}

bool mentionsPrivateKey(std::string_view data) {
  static constexpr std::string_view kBegin = "BEGIN ";
  static constexpr std::string_view kLabels[] = {"PRIVATE KEY", "RSA PRIVATE KEY",
                                                 "EC PRIVATE KEY"};
  // "-----BEGIN " can only start five dashes before the end of a run of
  // dashes: each run is looked at once, however long.
  for (size_t at = data.find('-'); at != std::string_view::npos; at = data.find('-', at)) {
    size_t end = data.find_first_not_of('-', at);
    if (end == std::string_view::npos) break;
    bool opens = end - at >= 5 && data.substr(end).starts_with(kBegin);
    at = end;
    if (!opens) continue;
    std::string_view rest = data.substr(end + kBegin.size());
    for (std::string_view label : kLabels) {
      if (rest.starts_with(label)) return true;
    }
  }
  return false;
}

void scanPEM(inventory::Inventory& inv, const std::string& root, int limit) {
  int yielded = 0;
  std::string walkErr;
  std::string content, readErr;
  // Types from the listing only: a file's size comes from the descriptor
  // the read opens anyway, and a file whose name does not qualify costs
  // nothing.
  platform::WalkOptions options;
  options.sizes = false;
  bool walked = platform::walkTree(
      root, options,
      [&](const platform::WalkEntry& entry) {
        if (entry.type == platform::EntryType::Error) return true;
        if (entry.type == platform::EntryType::Directory) return true;
        if (yielded >= limit) return false;
        if (!isCertificateFileName(entry.path)) return true;
        // FIFOs, devices and sockets are never opened. A link is opened:
        // the read follows it to a regular file and refuses the rest
        // without waiting on it. The size bound is on the entry itself; a
        // link's own size, the length of the name it holds, never comes
        // near it, so through a link only the read cap applies.
        if (entry.type == platform::EntryType::Other) return true;
        uint64_t bound = entry.type == platform::EntryType::Link
                             ? std::numeric_limits<uint64_t>::max()
                             : kMaxCertFileSize;
        if (!platform::readEntryCapped(entry, bound, kCertFileReadCap, &content, &readErr)) {
          return true;
        }
        if (mentionsPrivateKey(content)) return true;
        std::string service(kSource);
        service += ": ";
        service += baseName(entry.path);
        if (certs::parsePublicCerts(inv, content, service, kSource) > 0) ++yielded;
        return true;
      },
      &walkErr);
  if (!walked) inventory::warn(inv, "Certificate directory read: " + walkErr);
  if (yielded >= limit) {
    inventory::warn(inv, "Certificate directory limit reached; inspect remaining files separately");
  }
}

}  // namespace collectors
