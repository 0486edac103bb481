// Writes seed listings for store_listing_fuzz into the directory given as
// the only argument: Base64 certificate lines with the line ends, blanks
// and near misses a real listing may hold.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "certs/test_certs.h"

namespace {

std::string base64Line(const std::string& der) { return testcerts::toBase64(der); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  testcerts::CertProfile profile;
  std::string a = base64Line(testcerts::makeCert(profile, testcerts::ecKey("P-256")));
  profile.subject = {{"CN", "b.test"}};
  std::string b = base64Line(testcerts::makeCert(profile, testcerts::makeKey("Ed25519")));
  std::string unpadded = a;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  std::vector<std::string> seeds = {
      a + "\r\n" + b + "\r\n",
      a + "\n\n  \t" + b + " \xc2\xa0\n" + a,
      unpadded + "\n" + a.substr(0, 59) + "\n" + b.substr(0, 40) + "\r\r" + b.substr(40),
      base64Line(testcerts::toPem(testcerts::makeCert(profile, testcerts::ecKey("P-384")))) + "\n",
  };
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream f(std::string(argv[1]) + "/seed" + std::to_string(i), std::ios::binary);
    f << seeds[i];
  }
  return 0;
}
