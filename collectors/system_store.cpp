#include "collectors/system_store.h"

#include <unordered_set>

#include "certs/base64.h"
#include "certs/blob.h"
#include "inventory/evidence_text.h"
#include "inventory/warnings.h"
#include "platform/process.h"
#include "text/text.h"

namespace collectors {

namespace {

constexpr std::string_view kStoreName = inventory::kStoreSource;

// A Base64 certificate is far longer; shorter lines are not looked at.
constexpr size_t kMinLine = 60;

// Distinct lines remembered to pass over repeats: far more certificates
// than six stores hold, in at most a few MiB.
constexpr size_t kMaxRememberedLines = 65536;

}  // namespace

const std::string_view kStoreScript =
    "Get-ChildItem -Path "
    "'Cert:\\CurrentUser\\My','Cert:\\CurrentUser\\Root','Cert:\\CurrentUser\\CA',"
    "'Cert:\\LocalMachine\\My','Cert:\\LocalMachine\\Root','Cert:\\LocalMachine\\CA' "
    "-ErrorAction SilentlyContinue | ForEach-Object { [Convert]::ToBase64String($_.RawData) }";

std::vector<std::string> storeArguments() {
  return {"-NoProfile", "-NonInteractive", "-Command", std::string(kStoreScript)};
}

void addStoreListing(inventory::RunInventory& inv, std::string_view listing) {
  // A certificate held in several stores is listed once for each, and
  // every line of it gives the same records: a line seen before is passed
  // over before it is decoded. The set holds views into the listing and
  // is bounded; past the bound, lines are decoded whatever they repeat, and
  // the inventory still drops the duplicate records.
  std::unordered_set<std::string_view> seen;
  std::string der;
  while (!listing.empty()) {
    size_t end = listing.find('\n');
    std::string_view line = text::trimSpace(listing.substr(0, end));
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    if (line.size() < kMinLine) continue;
    if (seen.size() < kMaxRememberedLines) {
      if (!seen.insert(line).second) continue;
    } else if (seen.count(line) != 0) {
      continue;
    }
    if (!certs::decodeBase64(line, &der)) continue;
    certs::parsePublicCerts(inv, der, kStoreName, kStoreName);
  }
}

void systemStore(inventory::RunInventory& inv, const std::string& program,
                 std::chrono::milliseconds limit) {
  std::string output, err;
  // Room for the largest accepted listing, taken from the system only as
  // it is written: the output never moves while it grows, so the peak stays
  // near the listing's own size.
  output.reserve(platform::kMaxProgramOutput + 1);
  if (!platform::runLimited(limit, program, storeArguments(), &output, &err)) {
    inventory::warn(inv, std::string(inventory::kStoreReadFailed) + err);
    return;
  }
  addStoreListing(inv, output);
}

void systemStore(inventory::RunInventory& inv) {
  systemStore(inv, "powershell.exe", std::chrono::seconds(40));
}

}  // namespace collectors
