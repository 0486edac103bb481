// The evidence file: the run's records as a JSON document or a CSV table,
// written once into a new file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/csv.h"
#include "inventory/inventory.h"

namespace evidence {

using AssetList = std::optional<std::vector<inventory::Asset>>;
using WarningList = std::optional<std::vector<std::string>>;

// The evidence document. Absent Assets are written as null; absent or
// empty Warnings leave the "warnings" key out.
struct Output {
  std::string Tool;
  std::string Version;
  std::string ScannedAt;
  std::string Platform;
  AssetList Assets;
  WarningList Warnings;
};

// The document as one compact JSON line followed by a line feed.
std::string encodeJson(const Output& output);

// The header row and one row per record.
void writeCsv(BufferedWriter* w, const AssetList& assets);

// Called with the bytes of the file as they are written, in order: what the
// system took of each write.
using WrittenFn = std::function<void(std::string_view written)>;

// Creates path exclusively (never replacing anything that exists there) and
// writes the document into it: the records as CSV when format is "csv",
// otherwise the whole document as JSON. On failure returns false with *err
// set: the creation error ("open <path>: ...") or "write <path>: " and the
// system's message; a file whose writing failed is left as it is. written,
// when set, sees every byte that went into the file.
[[nodiscard]] bool save(const std::string& path, const std::string& format, const Output& output,
                        std::string* err, const WrittenFn& written = nullptr);

}  // namespace evidence
