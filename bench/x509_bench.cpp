// Measures the certificate parser against OpenSSL's d2i_X509 on the same
// certificates in the same run: each certificate is parsed and its DER
// hashed with SHA-256, as the asset builder does.
//
//   x509_bench [DIRECTORY] [ROUNDS]
//
// DIRECTORY (default /etc/ssl/certs) is read without descending; every file
// is taken as PEM text (each CERTIFICATE block) or, holding none, as one
// DER certificate. Identical certificates are counted once.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "certs/base64.h"
#include "certs/x509.h"

namespace {

void addCertificates(const std::string& data, std::set<std::string>* out) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  bool foundPem = false;
  size_t pos = 0;
  while ((pos = data.find(kBegin, pos)) != std::string::npos) {
    size_t body = pos + kBegin.size();
    size_t end = data.find(kEnd, body);
    if (end == std::string::npos) break;
    std::string der;
    if (certs::decodeBase64(std::string_view(data).substr(body, end - body), &der)) {
      out->insert(der);
      foundPem = true;
    }
    pos = end + kEnd.size();
  }
  if (!foundPem && !data.empty() && data[0] == 0x30) out->insert(data);
}

unsigned sha256First(std::string_view der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(der.data(), der.size(), md, &len, EVP_sha256(), nullptr);
  return md[0];
}

// Runs one pass over every certificate; returns how many were accepted and
// adds to *sink so that nothing is optimised away.
using Pass = std::function<size_t(const std::vector<std::string>&, unsigned*)>;

size_t ourPass(const std::vector<std::string>& certsDer, unsigned* sink) {
  size_t ok = 0;
  certs::Certificate cert;
  for (const std::string& der : certsDer) {
    if (!certs::parseCertificate(certs::asBytes(der), &cert)) continue;
    *sink += sha256First(cert.der) + unsigned(cert.rsaModulusBits);
    ++ok;
  }
  return ok;
}

size_t opensslPass(const std::vector<std::string>& certsDer, unsigned* sink) {
  size_t ok = 0;
  for (const std::string& der : certsDer) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, long(der.size()));
    if (!x) continue;
    *sink += sha256First(der) + unsigned(EVP_PKEY_get_bits(X509_get0_pubkey(x)));
    X509_free(x);
    ++ok;
  }
  return ok;
}

// Certificates per second over the rounds, best of three runs.
double measure(const Pass& pass, const std::vector<std::string>& certsDer, int rounds,
               size_t* accepted, unsigned* sink) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) *accepted = pass(certsDer, sink);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    double rate = double(certsDer.size()) * rounds / took.count();
    if (rate > best) best = rate;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/etc/ssl/certs";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
  if (rounds < 1) rounds = 1;

  std::set<std::string> unique;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    addCertificates(buf.str(), &unique);
  }
  if (ec || unique.empty()) {
    std::fprintf(stderr, "x509_bench: no certificates under %s\n", dir.c_str());
    return 1;
  }
  std::vector<std::string> certsDer(unique.begin(), unique.end());

  unsigned sink = 0;
  size_t oursAccepted = 0, opensslAccepted = 0;
  ourPass(certsDer, &sink);  // warm-up: curve groups, digest tables
  opensslPass(certsDer, &sink);
  double ours = measure(ourPass, certsDer, rounds, &oursAccepted, &sink);
  double openssl = measure(opensslPass, certsDer, rounds, &opensslAccepted, &sink);

  std::printf("certificates: %zu from %s, %d rounds (best of 3)\n", certsDer.size(), dir.c_str(),
              rounds);
  std::printf("parseCertificate + SHA-256:  %10.0f certificates/s (%zu accepted)\n", ours,
              oursAccepted);
  std::printf("d2i_X509 + SHA-256 (OpenSSL): %9.0f certificates/s (%zu accepted)\n", openssl,
              opensslAccepted);
  std::printf("ratio parseCertificate / d2i_X509: %.2f\n", ours / openssl);
  std::printf("(checksum %u)\n", sink);
  return 0;
}
