#include "collectors/pem_dir.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "certs/blob.h"
#include "collectors/read_ahead.h"
#include "inventory/evidence_text.h"
#include "inventory/warnings.h"
#include "platform/read_file.h"
#include "platform/walk.h"
#include "text/text.h"

namespace collectors {
namespace {

constexpr std::string_view kSource = inventory::kDirectorySource;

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

namespace {

// The walk hands files over in batches of up to kBatchFiles files or until
// kBatchBytes are read, with at most kWaitingBatches batches waiting: few
// hand-overs, each waking the parser, and little read ahead of it.
constexpr size_t kBatchFiles = 32;
constexpr size_t kBatchBytes = 256 * 1024;
constexpr size_t kWaitingBatches = 2;

// The parser's side: records the certificates of each file handed to it,
// in order, until limit files have yielded some.
struct Recorder {
  inventory::RunInventory& inv;
  int limit;
  int yielded = 0;
  std::string service = {};

  bool full() const { return yielded >= limit; }

  // Records what it can of batch's files and empties it; false once full.
  bool record(ReadAheadBatch* batch) {
    for (size_t i = 0; i < batch->used && !full(); ++i) {
      const ReadAheadFile& file = batch->files[i];
      if (mentionsPrivateKey(file.content)) continue;
      service.assign(kSource);
      service += inventory::kServiceNameSeparator;
      service += file.name;
      if (certs::parsePublicCerts(inv, file.content, service, kSource) > 0) ++yielded;
    }
    batch->clear();
    return !full();
  }
};

// Walks root and reads each file that may hold certificates into *batch.
// deliver(batch) takes the batch over once it holds batchFiles files or
// batchBytes bytes, and what is left at the end; it returns false to end
// the walk, as stopped() does before any file. Returns false when the walk
// could not start, with *err set: also for a root that cannot be examined
// or listed (missing, not a directory, no permission), which the walk
// reports as its first entry and which would otherwise leave a run that
// read nothing looking like one that found nothing.
bool readCandidates(const std::string& root, size_t batchFiles, size_t batchBytes,
                    ReadAheadBatch* batch, const std::function<bool(ReadAheadBatch*)>& deliver,
                    const std::function<bool()>& stopped, std::string* err) {
  std::string readErr, rootErr;
  bool ended = false;
  bool atRoot = true;
  // Types from the listing only: a file's size comes from the descriptor
  // the read opens anyway, and a file whose name does not qualify costs
  // nothing.
  platform::WalkOptions options;
  options.sizes = false;
  bool walked = platform::walkTree(
      root, options,
      [&](const platform::WalkEntry& entry) {
        bool isRoot = std::exchange(atRoot, false);
        if (entry.type == platform::EntryType::Error) {
          if (isRoot) rootErr = entry.error;
          return true;
        }
        if (entry.type == platform::EntryType::Directory) return true;
        if (stopped()) return false;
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
        ReadAheadFile& slot = batch->nextSlot();
        if (!platform::readEntryCapped(entry, bound, kCertFileReadCap, &slot.content, &readErr)) {
          return true;
        }
        slot.name = baseName(entry.path);
        batch->commit();
        if (batch->used < batchFiles && batch->bytes < batchBytes) return true;
        ended = !deliver(batch);
        return !ended;
      },
      err);
  if (walked && !ended && batch->used > 0) deliver(batch);
  if (walked && !rootErr.empty()) {
    *err = rootErr;
    return false;
  }
  return walked;
}

}  // namespace

namespace internal {

void scanPEM(inventory::RunInventory& inv, const std::string& root, int limit, bool readAhead) {
  Recorder recorder{inv, limit};
  std::string walkErr;
  bool walked = false;
  // The walk runs on a thread of its own, reading ahead, while this one
  // parses what it has read, in order: the records are the same either way.
  ReadAhead queue(kWaitingBatches);
  std::thread walker;
  if (readAhead) {
    try {
      walker = std::thread([&root, &queue, &walked, &walkErr] {
        ReadAheadBatch batch;
        walked = readCandidates(
            root, kBatchFiles, kBatchBytes, &batch,
            [&queue](ReadAheadBatch* b) { return queue.put(b); },
            [&queue] { return queue.stopped(); }, &walkErr);
        queue.finish();
      });
    } catch (const std::system_error&) {
      // No thread: everything on this one.
    }
  }
  if (walker.joinable()) {
    ReadAheadBatch taken;
    while (!recorder.full() && queue.take(&taken) && recorder.record(&taken)) {
    }
    // Once the limit is reached the walk ends at its next file.
    queue.stop();
    walker.join();
  } else {
    ReadAheadBatch batch;
    walked = readCandidates(
        root, 1, 0, &batch, [&recorder](ReadAheadBatch* b) { return recorder.record(b); },
        [&recorder] { return recorder.full(); }, &walkErr);
  }
  if (!walked) inventory::warn(inv, std::string(inventory::kDirectoryRead) + walkErr);
  if (recorder.full()) {
    inventory::warn(inv, std::string(inventory::kDirectoryLimit));
  }
}

}  // namespace internal

void scanPEM(inventory::RunInventory& inv, const std::string& root, int limit) {
  internal::scanPEM(inv, root, limit, true);
}

}  // namespace collectors
