// Writes seed inputs for tls_certificate_fuzz into the directory given as
// the only argument: Certificate handshake messages of TLS 1.2 and 1.3 (the
// target's first byte chooses the version) carrying the certificate seeds,
// one by one and as chains, with TLS 1.3's request context and
// per-certificate extensions empty and filled, and near misses of them.
#include <cstdio>
#include <string>
#include <vector>

#include "cert_seeds.h"
#include "seed_files.h"

namespace {

std::string prefixed(size_t width, const std::string& body) {
  std::string out;
  for (size_t i = width; i-- > 0;) out.push_back(static_cast<char>(body.size() >> (8 * i)));
  return out + body;
}

// The target's input: the version byte, then the message with its
// four-byte handshake header.
std::string message(bool tls13, const std::vector<std::string>& chain, const std::string& context,
                    const std::string& extensions) {
  std::string list;
  for (const std::string& cert : chain) {
    list += prefixed(3, cert);
    if (tls13) list += prefixed(2, extensions);
  }
  std::string body = (tls13 ? prefixed(1, context) : "") + prefixed(3, list);
  return std::string(1, tls13 ? '\x01' : '\x00') + '\x0b' + prefixed(3, body);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tls_certificate_corpus DIRECTORY\n");
    return 2;
  }
  const std::vector<std::string> certs = fuzzseeds::certificates();
  // status_request with an OCSP response stub, and signed certificate
  // timestamps, as servers attach them in TLS 1.3.
  const std::string ocsp = std::string("\x00\x05", 2) + prefixed(2, "\x01" + prefixed(3, "ocsp"));
  const std::string sct = std::string("\x00\x12", 2) + prefixed(2, prefixed(2, prefixed(2, "sct")));
  std::vector<std::string> seeds;
  for (const std::string& cert : certs) {
    seeds.push_back(message(false, {cert}, "", ""));
    seeds.push_back(message(true, {cert}, "", ""));
  }
  for (size_t i = 0; i + 1 < certs.size(); i += 2) {
    std::vector<std::string> chain = {certs[i], certs[i + 1]};
    seeds.push_back(message(false, chain, "", ""));
    seeds.push_back(message(true, chain, "", ocsp));
    seeds.push_back(message(true, chain, "ctx", sct));
  }
  // The near misses, each alone, to reach the reader's refusals.
  const std::vector<std::string> misses = fuzzseeds::certificatesAndNearMisses();
  for (size_t i = certs.size(); i < misses.size(); ++i) {
    seeds.push_back(message(i % 2 == 1, {misses[i]}, "", ""));
  }
  seeds.push_back(message(false, certs, "", ""));
  seeds.push_back(message(true, certs, "", ocsp + sct));
  // Empty lists, which split into no certificates.
  seeds.push_back(message(false, {}, "", ""));
  seeds.push_back(message(true, {}, "", ""));
  return fuzzseeds::writeSeeds("tls_certificate_corpus", argv[1], seeds, ".bin") ? 0 : 1;
}
