// Writes seed certificate files for agentbom_fuzz into the directory given
// as the only argument: one certificate per key kind the CBOM names beyond
// the evidence, each signed with a small key so that the files stay small
// (a fuzz input costs what its bytes cost), as DER and as PEM, and a few
// bundles of two or three.
#include <cstdio>
#include <string>
#include <vector>

#include "certs/test_certs.h"
#include "seed_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: agentbom_corpus DIRECTORY\n");
    return 2;
  }
  testcerts::Key signer = testcerts::makeKey("Ed25519");
  testcerts::CertProfile profile;
  profile.issuer = {{"O", "Example CA"}, {"CN", "Example Root"}};
  profile.serial = 0x8fabcd;
  struct Kind {
    const char* kind;
    int bits;
    const char* curve;
  } kinds[] = {{"RSA-PSS", 1024, ""}, {"ML-DSA-44", 0, ""},
               {"ML-KEM-512", 0, ""}, {"SLH-DSA-SHA2-128f", 0, ""},
               {"Ed448", 0, ""},      {"X448", 0, ""},
               {"X25519", 0, ""},     {"RSA", 1024, ""},
               {"EC", 0, "P-256"},    {"Ed25519", 0, ""},
               {"DSA", 1024, ""}};
  std::vector<std::string> seeds, pems;
  for (const Kind& k : kinds) {
    testcerts::Key key = testcerts::makeKey(k.kind, k.bits, k.curve);
    std::string der = testcerts::makeCert(profile, key, &signer);
    seeds.push_back(der);
    pems.push_back(testcerts::toPem(der));
  }
  for (const std::string& pem : pems) seeds.push_back(pem);
  for (size_t i = 0; i + 2 < pems.size(); i += 3)
    seeds.push_back(pems[i] + pems[i + 1] + pems[i + 2]);
  seeds.push_back(pems[7] + pems[7]);  // one certificate twice
  return fuzzseeds::writeSeeds("agentbom_corpus", argv[1], seeds, ".pem") ? 0 : 1;
}
