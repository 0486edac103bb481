// Writes seed CBOMs for agent_cbom_fuzz into the directory given as the
// only argument: the agent's CBOMs of certificates of several key kinds and
// of a TLS endpoint.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agentbom/agentbom.h"
#include "certs/blob.h"
#include "certs/test_certs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: agent_cbom_corpus DIRECTORY\n");
    return 2;
  }
  agentbom::Run run{"Korvanel Local Agent", "0.1.0",       "HOST01",
                    "2026-01-02T03:04:05Z", "linux/amd64", "host01.example.test"};
  testcerts::Key signer = testcerts::makeKey("Ed25519");
  std::vector<std::string> seeds;
  inventory::RunInventory all;
  inventory::Facts allFacts;
  all.facts = &allFacts;
  for (const char* kind : {"ML-DSA-65", "Ed448", "ML-KEM-768", "RSA"}) {
    bool kem = std::string(kind) == "ML-KEM-768";
    testcerts::Key key = testcerts::makeKey(kind, std::string(kind) == "RSA" ? 1024 : 0);
    std::string pem = testcerts::toPem(testcerts::makeCert({}, key, kem ? &signer : nullptr));
    inventory::RunInventory inv;
    inventory::Facts facts;
    inv.facts = &facts;
    certs::parsePublicCerts(inv, pem, "Selected certificate directory: a.pem",
                            "Selected certificate directory");
    certs::parsePublicCerts(all, pem, std::string("Selected certificate directory: ") + kind,
                            "Selected certificate directory");
    seeds.push_back(agentbom::encodeCbom(inv, facts, run));
  }
  // An endpoint with its chain, as a probe would leave it.
  inventory::EndpointFacts ep;
  ep.target = "127.0.0.1:8443";
  ep.version = "TLS 1.3";
  ep.suite = "TLS_AES_128_GCM_SHA256";
  ep.suiteCode = 0x1301;
  ep.group = "X25519MLKEM768";
  ep.signatureScheme = "ed25519";
  ep.chain = {allFacts.certificates.begin()->first};
  allFacts.endpoints.push_back(ep);
  // The same target again with another scheme and chain: a second
  // negotiation, numbered, whose chain repeats a certificate.
  inventory::EndpointFacts again = ep;
  again.signatureScheme = "rsa_pss_rsae_sha256";
  again.chain = {std::next(allFacts.certificates.begin())->first, ep.chain[0], ep.chain[0]};
  allFacts.endpoints.push_back(again);
  inventory::sortAssets(all);
  seeds.push_back(agentbom::encodeCbom(all, allFacts, run));
  // The run's warnings, which the reader counts against warningCount, and
  // a chain of each certificate role: a self-signed root, an
  // intermediate it signed, a leaf the intermediate signed.
  all.warnings = std::vector<std::string>{
      "TLS endpoint unavailable: 127.0.0.1:443 (connection refused)",
      "No peer certificate: 127.0.0.1:8443", "Certificate directory read: D:\\certs"};
  seeds.push_back(agentbom::encodeCbom(all, allFacts, run));
  {
    testcerts::Key rootKey = testcerts::makeKey("Ed25519"), midKey = testcerts::makeKey("Ed25519"),
                   leafKey = testcerts::makeKey("Ed25519");
    testcerts::CertProfile root, mid, leaf;
    root.ca = mid.ca = true;
    root.subject = {{"CN", "Root"}};
    mid.subject = {{"CN", "Intermediate"}};
    mid.issuer = root.subject;
    leaf.subject = {{"CN", "leaf.example.test"}};
    leaf.issuer = mid.subject;
    std::string pem = testcerts::toPem(testcerts::makeCert(root, rootKey)) +
                      testcerts::toPem(testcerts::makeCert(mid, midKey, &rootKey)) +
                      testcerts::toPem(testcerts::makeCert(leaf, leafKey, &midKey));
    inventory::RunInventory inv;
    inventory::Facts facts;
    inv.facts = &facts;
    inv.warnings = std::vector<std::string>{};
    certs::parsePublicCerts(inv, pem, "Selected certificate directory: chain.pem",
                            "Selected certificate directory");
    seeds.push_back(agentbom::encodeCbom(inv, facts, run));
  }
  int n = 0;
  for (const std::string& seed : seeds) {
    std::ofstream out(std::string(argv[1]) + "/seed-" + std::to_string(n++) + ".json",
                      std::ios::binary);
    out << seed;
    if (!out) {
      std::fprintf(stderr, "agent_cbom_corpus: cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
