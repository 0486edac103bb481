// Writes seed certificate files for agentbom_fuzz into the directory given
// as the only argument: one per key kind the CBOM names beyond the
// evidence, as PEM, and a bundle of several.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "certs/test_certs.h"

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
    bool needsSigner;
  } kinds[] = {{"RSA-PSS", 1024, false}, {"ML-DSA-65", 0, false},
               {"ML-KEM-768", 0, true},  {"SLH-DSA-SHA2-128f", 0, false},
               {"Ed448", 0, false},      {"X448", 0, true},
               {"RSA", 1024, false}};
  std::vector<std::string> seeds;
  std::string bundle;
  for (const Kind& k : kinds) {
    testcerts::Key key = testcerts::makeKey(k.kind, k.bits);
    std::string pem =
        testcerts::toPem(testcerts::makeCert(profile, key, k.needsSigner ? &signer : nullptr));
    seeds.push_back(pem);
    bundle += pem;
  }
  seeds.push_back(bundle);
  int n = 0;
  for (const std::string& seed : seeds) {
    std::ofstream out(std::string(argv[1]) + "/seed-" + std::to_string(n++) + ".pem",
                      std::ios::binary);
    out << seed;
    if (!out) {
      std::fprintf(stderr, "agentbom_corpus: cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
