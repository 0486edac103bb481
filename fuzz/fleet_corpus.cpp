// Seeds for fleet_fuzz: sets of inputs as a fleet's share holds them, each
// cut from the next by "\n\x1e" and led by a byte that picks its machine:
// two scans of one machine (the later stands), two at one time (one run),
// CSV beside JSON, the same bytes twice, and an agent CBOM with the
// evidence file of its run, which it names by SHA-256.
#include <cstdio>
#include <string>
#include <vector>

#include "agentbom/agentbom.h"
#include "certs/asset.h"
#include "certs/blob.h"
#include "certs/test_certs.h"
#include "evidence/evidence.h"
#include "evidence_seeds.h"
#include "seed_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fleet_corpus DIRECTORY\n");
    return 2;
  }
  const std::vector<inventory::Asset> assets = fuzzseeds::assets();
  const std::vector<inventory::Asset> fewer(assets.begin(), assets.begin() + 2);
  auto json = [](const std::vector<inventory::Asset>& records, const char* scannedAt,
                 std::vector<std::string> warnings) {
    return evidence::encodeJson(evidence::Output{"Korvanel Local Agent", "0.1.0", scannedAt,
                                                 "windows/amd64", records, std::move(warnings)});
  };
  // Machine picks: 0 HOST01, 1 HOST02, 2 host01, 3 the agent's default
  // name; +4 as the operator's NAME=.
  auto input = [](char pick, const std::string& bytes) { return std::string(1, pick) + bytes; };
  const std::string cut = "\n\x1e";
  const std::string jan = json(assets, "2026-01-31T23:59:59Z", {"a warning"});
  const std::string feb = json(fewer, "2026-02-28T12:00:00Z", {});
  const std::string csv = fuzzseeds::csv(assets);

  // An agent run's evidence and its CBOM, which names the evidence.
  testcerts::Key key = testcerts::makeKey("EC", 0, "P-256");
  const std::string pem = testcerts::toPem(testcerts::makeCert({}, key));
  inventory::RunInventory inv;
  inventory::Facts facts;
  inv.facts = &facts;
  inv.warnings = std::vector<std::string>{};
  certs::parsePublicCerts(inv, pem, "Selected certificate directory: a.pem",
                          "Selected certificate directory");
  const std::string runEvidence = evidence::encodeJson(evidence::Output{
      "Korvanel Local Agent", "0.1.0", "2026-03-01T00:00:00Z", "linux/amd64", inv.assets, {}});
  const agentbom::Run run{"Korvanel Local Agent", "0.1.0",       "HOST02",
                          "2026-03-01T00:00:00Z", "linux/amd64", "host02.example.test"};
  cbom::Inventory model = agentbom::buildInventory(inv, facts, run);
  agentbom::setEvidenceSha256(&model, run, testcerts::sha256Hex(runEvidence));
  const std::string runCbom = agentbom::encodeCbom(model, run);

  const std::vector<std::string> seeds = {
      input(0, jan) + cut + input(0, feb),
      input(0, feb) + cut + input(4, jan) + cut + input(2, jan),
      input(1, csv) + cut + input(1, jan) + cut + input(3, csv),
      input(0, jan) + cut + input(0, jan) + cut + input(1, jan),
      input(1, runEvidence) + cut + input(1, runCbom),
      input(3, runCbom) + cut + input(0, runEvidence) + cut + input(1, feb),
  };
  return fuzzseeds::writeSeeds("fleet_corpus", argv[1], seeds, ".fleet") ? 0 : 1;
}
