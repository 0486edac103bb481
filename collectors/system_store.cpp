#include "collectors/system_store.h"

#include "certs/base64.h"
#include "certs/blob.h"
#include "platform/process.h"
#include "text/text.h"

namespace collectors {

namespace {

constexpr std::string_view kStoreName = "Windows Certificate Store";

// A Base64 certificate is far longer; shorter lines are not looked at.
constexpr size_t kMinLine = 60;

}  // namespace

const std::string_view kStoreScript =
    "Get-ChildItem -Path "
    "'Cert:\\CurrentUser\\My','Cert:\\CurrentUser\\Root','Cert:\\CurrentUser\\CA',"
    "'Cert:\\LocalMachine\\My','Cert:\\LocalMachine\\Root','Cert:\\LocalMachine\\CA' "
    "-ErrorAction SilentlyContinue | ForEach-Object { [Convert]::ToBase64String($_.RawData) }";

std::vector<std::string> storeArguments() {
  return {"-NoProfile", "-NonInteractive", "-Command", std::string(kStoreScript)};
}

void addStoreListing(inventory::Inventory& inv, std::string_view listing) {
  std::string der;
  while (!listing.empty()) {
    size_t end = listing.find('\n');
    std::string_view line = text::trimSpace(listing.substr(0, end));
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    if (line.size() < kMinLine) continue;
    if (!certs::decodeBase64(line, &der)) continue;
    certs::parsePublicCerts(inv, der, kStoreName, kStoreName);
  }
}

void systemStore(inventory::Inventory& inv, const std::string& program,
                 std::chrono::milliseconds limit) {
  std::string output, err;
  if (!platform::runLimited(limit, program, storeArguments(), &output, &err)) {
    inventory::warn(inv, "Windows certificate store read failed: " + err);
    return;
  }
  addStoreListing(inv, output);
}

void systemStore(inventory::Inventory& inv) {
  systemStore(inv, "powershell.exe", std::chrono::seconds(40));
}

}  // namespace collectors
