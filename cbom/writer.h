// The CycloneDX 1.7 CBOM of an inventory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "cbom/model.h"

namespace cbom {

// Who wrote the CBOM: named in its metadata as the tool.
struct ToolInfo {
  std::string Name;     // "korvanel-report"
  std::string Version;  // "0.1.0"
};

// How every CBOM begins: these bytes, the metadata's "timestamp" member
// when there is one, then these; then the tool's "name" member. Readers tell
// a CBOM of a given tool by them without reading it whole.
inline constexpr std::string_view kCbomStart =
    "{\"bomFormat\":\"CycloneDX\",\"specVersion\":\"1.7\",\"version\":1,\"metadata\":{";
inline constexpr std::string_view kCbomToolStart =
    "\"tools\":{\"components\":[{\"type\":\"application\",";

// An occurrence's additionalContext: kOccurrenceService and the record's
// service, then kOccurrenceSource and its source where the service does
// not imply it (inventory::impliedSource) or itself holds kOccurrenceSource.
inline constexpr std::string_view kOccurrenceService = "service=";
inline constexpr std::string_view kOccurrenceSource = "; source=";

// The CBOM as JSON text ending in a line feed. A pure function of its
// arguments: components, occurrences, dependencies and properties are
// sorted by content, bom-refs derive from content, and the timestamp is the
// latest scan time of the inventory's machines (left out when none is
// known). The algorithms include the parts the table names for them
// (algorithmParts); every component is in "dependencies". The last member is
// the "serialNumber": a version-5 "urn:uuid:" over all the bytes before it. Every string goes
// through the evidence writer's JSON encoder.
std::string writeCbom(const Inventory& inv, const ToolInfo& tool);

// The same text handed to sink in pieces of a few hundred KiB, in order.
using CbomSink = std::function<void(std::string_view piece)>;
void writeCbom(const Inventory& inv, const ToolInfo& tool, const CbomSink& sink);

// How the writer may spread its work over threads: Run calls work(item,
// slot) for each item in [0, count), on up to Threads threads, and
// take(item, slot) for each on the calling thread in item order once its
// work is done, with at most window items in flight (item i in slot i %
// window); as report::runInOrder does. Empty: all on the calling thread.
struct SpreadWork {
  size_t Threads = 1;
  std::function<void(size_t count, size_t window,
                     const std::function<void(size_t item, size_t slot)>& work,
                     const std::function<void(size_t item, size_t slot)>& take)>
      Run;
  explicit operator bool() const { return Threads > 1 && Run != nullptr; }
};

// The same text, its pieces written on the threads spread gives and handed
// to sink in order: the same bytes for any number of threads.
void writeCbom(const Inventory& inv, const ToolInfo& tool, const CbomSink& sink,
               const SpreadWork& spread);

}  // namespace cbom
