// Writes seed inputs for pem_fuzz into the directory given as the only
// argument: the certificate seeds as PEM and as DER, near misses of them,
// bundles, and
// the forms a certificate file may take around its blocks (private-key and
// other blocks, encapsulated headers, CRLF and blank-padded lines, text
// between blocks, broken boundaries).
#include <cstdio>
#include <string>
#include <vector>

#include "cert_seeds.h"
#include "seed_files.h"

namespace {

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pem_corpus DIRECTORY\n");
    return 2;
  }
  const std::vector<std::string> certs = fuzzseeds::certificates();
  std::vector<std::string> seeds;
  std::string bundle;
  for (const std::string& der : certs) {
    seeds.push_back(der);
    seeds.push_back(testcerts::toPem(der));
    bundle += testcerts::toPem(der);
  }
  seeds.push_back(bundle);
  // Near misses of a few, as PEM: the certificate reader's refusals.
  const std::vector<std::string> misses = fuzzseeds::certificatesAndNearMisses();
  for (size_t i = certs.size(); i < misses.size(); ++i) {
    seeds.push_back(testcerts::toPem(misses[i]));
  }
  const std::string one = testcerts::toPem(certs[2]);
  const std::string two = testcerts::toPem(certs[5]);
  const testcerts::Key key = testcerts::makeKey("EC", 0, "P-256");
  const std::string privateKey = testcerts::privateKeyPem(key);
  seeds.push_back(one + privateKey + two);
  seeds.push_back(replaceAll(privateKey, "PRIVATE KEY", "RSA PRIVATE KEY") + one);
  seeds.push_back(one + replaceAll(privateKey, "PRIVATE KEY", "EC PRIVATE KEY"));
  seeds.push_back(replaceAll(one, "CERTIFICATE", "TRUSTED CERTIFICATE") + two);
  seeds.push_back(replaceAll(one, "CERTIFICATE", "X509 CRL") +
                  testcerts::toPem("key", "PUBLIC KEY"));
  // Encapsulated headers, which make a block's content not Base64.
  seeds.push_back(replaceAll(one, "-----\n", "-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: x\n\n") +
                  two);
  // Line ends and white space of files edited elsewhere, text around the
  // blocks, a bundle's label comments.
  seeds.push_back(replaceAll(one + two, "\n", "\r\n"));
  seeds.push_back("subject=CN=a\nissuer=CN=b\n" + replaceAll(one, "\n", " \t\n") + "\n\n# next\n" +
                  two);
  seeds.push_back(replaceAll(one, "\n", "\n\n") + "trailing text");
  // Boundaries that do not close: a missing END, a second BEGIN inside a
  // block, a label that differs, Base64 cut before its padding.
  seeds.push_back(one.substr(0, one.size() - 20) + two);
  seeds.push_back(one.substr(0, one.size() / 2) + "\n" + two);
  seeds.push_back(replaceAll(one, "-----END CERTIFICATE", "-----END CERTIFICATES") + two);
  seeds.push_back(one.substr(0, one.find("=")) + "\n-----END CERTIFICATE-----\n");
  seeds.push_back(std::string("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n") + two);
  // Boundary lines and Base64 spoilt one character at a time: each kind of
  // character at the start, inside and at the end of a line.
  const size_t body = one.find('\n') + 1, last = one.rfind("-----BEGIN") + one.size();
  const size_t endLine = one.find("-----END");
  for (size_t at : {size_t{0}, size_t{5}, size_t{10}, body - 6, body - 2, body - 1, body, body + 1,
                    body + 63, body + 64, endLine - 3, endLine - 2, endLine - 1, endLine,
                    endLine + 8, one.size() - 6, one.size() - 1}) {
    if (at >= one.size() || last == 0) continue;
    for (const char* odd : {"-", " ", "\t", "\r", "\v", "\f", "=", "==", "*", "\xc3\xa9", ""}) {
      std::string spoilt = one;
      if (*odd) {
        spoilt.insert(at, odd);
      } else {
        spoilt.erase(at, 1);
      }
      seeds.push_back(spoilt);
    }
  }
  seeds.push_back(replaceAll(one, "\n", "\r"));
  seeds.push_back(replaceAll(one, "-----BEGIN CERTIFICATE-----", "-----BEGIN  CERTIFICATE-----"));
  seeds.push_back(replaceAll(one, "CERTIFICATE", ""));
  seeds.push_back(replaceAll(one, "CERTIFICATE", "A-B C"));
  seeds.push_back(replaceAll(one, "CERTIFICATE", "A--B"));
  seeds.push_back(replaceAll(one, "CERTIFICATE", "A B "));
  seeds.push_back("  " + one);
  // Subjects as the record builder names them: common name or the whole
  // distinguished name in its fixed order, characters a DN escapes, names
  // cut at 140 bytes inside a character.
  testcerts::CertProfile profile;
  const std::vector<std::vector<std::pair<std::string, std::string>>> subjects = {
      {{"C", "US"},
       {"ST", "CA"},
       {"L", "Town"},
       {"street", "1 Road"},
       {"postalCode", "9"},
       {"O", "Acme, Inc."},
       {"OU", "a+b"},
       {"serialNumber", "7"},
       {"DC", "test"},
       {"emailAddress", "a@b.test"},
       {"1.2.3.4", "other"}},
      {{"O", " lead and trail "}, {"OU", "#hash\"quote\"<>;=\\"}},
      {{"O", "no common name"}},
      {{"CN", "first"}, {"CN", "second"}},
      {{"O", "Acme"}, {"1.2.3.4", std::string(124, 'x') + "\xc3\xa9 and more"}},
      {{"CN", "\xe2\x80\xae\xd7\xa9 \xf0\x9f\x94\x92"}},
      {},
  };
  const testcerts::Key ec = testcerts::makeKey("EC", 0, "P-384");
  for (const auto& subject : subjects) {
    profile.subject = subject;
    seeds.push_back(testcerts::toPem(testcerts::makeCert(profile, ec)));
  }
  return fuzzseeds::writeSeeds("pem_corpus", argv[1], seeds, ".pem") ? 0 : 1;
}
