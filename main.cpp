// Korvanel Local Agent: parses the options, runs the enabled collectors in
// their fixed order, sorts the records, writes the evidence file (and, with
// -cbom, the CBOM of the same run) and reports.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agentbom/agentbom.h"
#include "certs/crypto.h"
#include "certs/sha256.h"
#include "cli/flags.h"
#include "cli/options.h"
#include "collectors/pem_dir.h"
#include "collectors/system_store.h"
#include "collectors/tls_targets.h"
#include "evidence/evidence.h"
#include "inventory/inventory.h"
#include "inventory/utc_time.h"
#include "inventory/version.h"
#include "platform/console.h"
#include "platform/host_name.h"
#include "platform/new_file.h"

namespace {

constexpr char kTool[] = "Korvanel Local Agent";
constexpr const char* kVersion = inventory::kReleaseVersion;

// The exit statuses: a finished run (or the version line, or the usage on
// request), an output file that could not be written, and an option
// error or a refused combination.
constexpr int kExitOk = 0;
constexpr int kExitWriteFailed = 1;
constexpr int kExitUsage = 2;

// Runs the enabled collectors, each to its end, strictly in this order:
//   1. options.SystemStore: the Windows certificate store collector;
//   2. options.PemDir non-empty: the certificate directory collector on
//      that directory, with a limit of 500 files;
//   3. options.Targets non-empty: the TLS endpoint collector on that file
//      (main has refused the run unless options.Authorized is set).
// Collectors never fail the run: they add records and warnings to inv.
void runCollectors(const cli::Options& options, inventory::RunInventory& inv) {
  if (options.SystemStore) collectors::systemStore(inv);
  if (!options.PemDir.empty()) collectors::scanPEM(inv, options.PemDir, collectors::kMaxCertFiles);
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
    return kExitOk;
  }
  if (parsed.status == cli::ParseStatus::Error) {
    platform::writeStderr(parsed.error + "\n" + cli::usage(flags));
    return kExitUsage;
  }

  if (options.Version) {
    platform::writeStdout(std::string(kTool) + " " + kVersion + "\n");
    return kExitOk;
  }
  if (options.Format != "json" && options.Format != "csv") {
    platform::writeStderr("format must be json or csv\n");
    return kExitUsage;
  }
  if (!options.Targets.empty() && !options.Authorized) {
    platform::writeStderr("Refusing network probes: -authorized is required.\n");
    return kExitUsage;
  }
  if (std::string same = cli::sameOutputError({{"out", options.Out}, {"cbom", options.Cbom}});
      !same.empty()) {
    platform::writeStderr(same + "\n" + cli::usage(flags));
    return kExitUsage;
  }
  // A CBOM that could not be created is refused before anything is
  // collected. The evidence path is looked at only when it is written.
  std::string err;
  if (!options.Cbom.empty() && !platform::checkNewFile(options.Cbom, &err)) {
    platform::writeStderr("Could not write output: " + err + "\n");
    return kExitWriteFailed;
  }

  inventory::RunInventory inv;
  inventory::Facts facts;
  if (!options.Cbom.empty()) inv.facts = &facts;
  runCollectors(options, inv);
  inventory::sortAssets(inv);
  std::string scannedAt = inventory::rfc3339(std::chrono::system_clock::now());
  // The CBOM's model is made from the records before the document takes
  // them over; it is written only once the evidence file is, whose SHA-256
  // it names.
  cbom::Inventory cbom;
  agentbom::Run run{
      kTool, kVersion, agentbom::machineName(options.Out), scannedAt, platform::buildPlatform(),
      ""};
  if (!options.Cbom.empty()) {
    std::string hostErr;
    // Left out of the CBOM when unknown.
    if (!platform::dnsHostName(&run.Hostname, &hostErr)) run.Hostname.clear();
    cbom = agentbom::buildInventory(inv, facts, run);
  }
  // The document takes the lists over; the inventory is not used again.
  evidence::Output output{kTool,
                          kVersion,
                          scannedAt,
                          platform::buildPlatform(),
                          std::move(inv.assets),
                          std::move(inv.warnings)};

  certs::Sha256 evidenceSha256;
  if (!evidence::save(
          options.Out, options.Format, output, &err,
          [&evidenceSha256](std::string_view written) { evidenceSha256.update(written); })) {
    platform::writeStderr("Could not write output: " + err + "\n");
    return kExitWriteFailed;
  }
  if (!options.Cbom.empty()) agentbom::setEvidenceSha256(&cbom, run, evidenceSha256.hex());
  if (!options.Cbom.empty() &&
      !agentbom::saveText(options.Cbom, agentbom::encodeCbom(cbom, run), &err)) {
    platform::writeStderr("Could not write output: " + err + "\n");
    return kExitWriteFailed;
  }
  size_t records = output.Assets ? output.Assets->size() : 0;
  size_t warnings = output.Warnings ? output.Warnings->size() : 0;
  platform::writeStdout("Wrote " + std::to_string(records) + " cryptographic asset records to " +
                        options.Out + "; warnings: " + std::to_string(warnings) + "\n");
  return kExitOk;
}
