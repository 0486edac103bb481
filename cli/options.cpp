#include "cli/options.h"

namespace cli {

void declareOptions(FlagSet* set, Options* options) {
  addText(set, &options->Out, "out", kDefaultOut,
          "Local output path; never overwrites an existing file");
  addText(set, &options->Format, "format", "json",
          "json or csv; use .csv extension for CSV output");
  addText(set, &options->PemDir, "pem-dir", "",
          "Explicitly authorized directory containing public certificates (.pem/.crt/.cer)");
  addText(set, &options->Targets, "targets", "",
          "Plain text file of explicitly authorized TLS host:port endpoints, max 100");
  addText(set, &options->Cbom, "cbom", "",
          "Also write a CycloneDX 1.7 CBOM of this run to this local path; never overwrites an "
          "existing file");
  addYesNo(set, &options->Authorized, "authorized", false,
           "Confirm authorization before any network TLS probe");
  addYesNo(set, &options->SystemStore, "system-store", true,
           "Inventory public certificates in local OS stores (read-only)");
  addYesNo(set, &options->Version, "version", false, "Print version");
}

}  // namespace cli
