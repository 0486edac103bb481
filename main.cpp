// Korvanel Local Agent: parses the options, runs the enabled collectors in
// their fixed order, sorts the records, writes the evidence file (and, with
// -cbom, the CBOM of the same run) and reports.
#include <chrono>
#include <string>
#include <vector>

#include "agentbom/agentbom.h"
#include "certs/crypto.h"
#include "cli/flags.h"
#include "cli/options.h"
#include "collectors/pem_dir.h"
#include "collectors/system_store.h"
#include "collectors/tls_targets.h"
#include "evidence/evidence.h"
#include "inventory/inventory.h"
#include "inventory/utc_time.h"
#include "platform/console.h"

namespace {

constexpr char kTool[] = "Korvanel Local Agent";
constexpr char kVersion[] = "0.1.0";

// Runs the enabled collectors, each to its end, strictly in this order:
//   1. options.SystemStore: the Windows certificate store collector;
//   2. options.PemDir non-empty: the certificate directory collector on
//      that directory, with a limit of 500 files;
//   3. options.Targets non-empty: the TLS endpoint collector on that file
//      (main has refused the run unless options.Authorized is set).
// Collectors never fail the run: they add records and warnings to inv.
void runCollectors(const cli::Options& options, inventory::Inventory& inv) {
  if (options.SystemStore) collectors::systemStore(inv);
  if (!options.PemDir.empty()) collectors::scanPEM(inv, options.PemDir, 500);
  if (!options.Targets.empty()) collectors::scanTargets(inv, options.Targets);
}

}  // namespace

int main(int argc, char** argv) {
  platform::initConsole();
  certs::initCrypto();
  std::vector<std::string> args = platform::commandLine(argc, argv);

  cli::FlagSet flags;
  flags.program = args.empty() ? "" : args[0];
  cli::Options options;
  cli::declareOptions(&flags, &options);
  std::vector<std::string> optionArgs(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  cli::ParseResult parsed = cli::parse(flags, optionArgs);
  if (parsed.status == cli::ParseStatus::Help) {
    platform::writeStderr(cli::usage(flags));
    return 0;
  }
  if (parsed.status == cli::ParseStatus::Error) {
    platform::writeStderr(parsed.error + "\n" + cli::usage(flags));
    return 2;
  }

  if (options.Version) {
    platform::writeStdout(std::string(kTool) + " " + kVersion + "\n");
    return 0;
  }
  if (options.Format != "json" && options.Format != "csv") {
    platform::writeStderr("format must be json or csv\n");
    return 2;
  }
  if (!options.Targets.empty() && !options.Authorized) {
    platform::writeStderr("Refusing network probes: -authorized is required.\n");
    return 2;
  }

  inventory::Inventory inv;
  inventory::Facts facts;
  if (!options.Cbom.empty()) inv.facts = &facts;
  runCollectors(options, inv);
  inventory::sortAssets(inv);
  std::string scannedAt = inventory::rfc3339(std::chrono::system_clock::now());

  std::string err;
  if (!evidence::save(options.Out, options.Format, kTool, kVersion, scannedAt,
                      platform::buildPlatform(), inv.assets, inv.warnings, &err)) {
    platform::writeStderr("Could not write output: " + err + "\n");
    return 1;
  }
  if (!options.Cbom.empty()) {
    agentbom::Run run{kTool, kVersion, agentbom::machineName(options.Out), scannedAt,
                      platform::buildPlatform()};
    if (!agentbom::saveText(options.Cbom, agentbom::encodeCbom(inv, facts, run), &err)) {
      platform::writeStderr("Could not write output: " + err + "\n");
      return 1;
    }
  }
  size_t records = inv.assets ? inv.assets->size() : 0;
  size_t warnings = inv.warnings ? inv.warnings->size() : 0;
  platform::writeStdout("Wrote " + std::to_string(records) + " cryptographic asset records to " +
                        options.Out + "; warnings: " + std::to_string(warnings) + "\n");
  return 0;
}
