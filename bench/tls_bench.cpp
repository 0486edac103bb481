// Time per TLS probe against a loopback server in this process, beside the
// time of a bare OpenSSL handshake (library defaults) to the same server.
//
//   tls_bench [probes]    (default 100)
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "certs/test_certs.h"
#include "collectors/tls_server_testutil.h"
#include "collectors/tls_targets.h"
#include "inventory/inventory.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, int n) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / n;
}

// SSL_connect with the library's defaults over its own connect BIO.
bool bareHandshake(SSL_CTX* ctx, const std::string& address) {
  BIO* bio = BIO_new_connect(address.c_str());
  if (bio == nullptr || BIO_do_connect(bio) <= 0) {
    BIO_free(bio);
    return false;
  }
  SSL* ssl = SSL_new(ctx);
  SSL_set_bio(ssl, bio, bio);
  bool ok = SSL_connect(ssl) == 1;
  if (ok) SSL_shutdown(ssl);
  SSL_free(ssl);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 100;
  if (n < 1) n = 100;
  const testcerts::Key& key = testcerts::rsaKey(2048);
  testcerts::CertProfile profile;
  profile.subject = {{"CN", "bench.test"}};
  tlstest::ServerConfig config;
  config.chain = {testcerts::makeCert(profile, key)};
  config.key = key;
  tlstest::Server server;
  std::string err;
  if (!server.start(config, &err)) {
    std::fprintf(stderr, "tls_bench: %s\n", err.c_str());
    return 1;
  }
  const std::string target = tlstest::targetOf(config, server);

  // Baseline first, so that the server and the key are warm for both.
  SSL_CTX* bare = SSL_CTX_new(TLS_client_method());
  bareHandshake(bare, target);
  auto t0 = Clock::now();
  int bareOk = 0;
  for (int i = 0; i < n; ++i) bareOk += bareHandshake(bare, target) ? 1 : 0;
  double bareMs = msSince(t0, n);
  SSL_CTX_free(bare);

  collectors::TlsClient client;
  if (!collectors::newTlsClient(&client, &err)) {
    std::fprintf(stderr, "tls_bench: %s\n", err.c_str());
    return 1;
  }
  collectors::Endpoint ep{"127.0.0.1", target, server.port};
  t0 = Clock::now();
  int probeOk = 0;
  for (int i = 0; i < n; ++i) {
    collectors::TlsObservation seen;
    probeOk += collectors::probeTls(client, ep, collectors::kProbeTimeout, &seen, &err) ? 1 : 0;
  }
  double probeMs = msSince(t0, n);

  std::string path = "tls_bench_targets.txt";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < n; ++i) out << target << "\n";
  }
  inventory::RunInventory inv;
  t0 = Clock::now();
  collectors::scanTargets(inv, path);
  double scanMs = msSince(t0, n);
  std::remove(path.c_str());
  size_t warnings = inv.warnings ? inv.warnings->size() : 0;

  std::printf("endpoints                     %d (loopback, RSA-2048 server, TLS 1.3)\n", n);
  std::printf("bare OpenSSL handshake        %8.3f ms  (%d ok)\n", bareMs, bareOk);
  std::printf("probeTls                      %8.3f ms  (%d ok)  ratio %.2f\n", probeMs, probeOk,
              probeMs / bareMs);
  std::printf("scanTargets, per endpoint     %8.3f ms  (%zu warnings)  ratio %.2f\n", scanMs,
              warnings, scanMs / bareMs);
  return bareOk == n && probeOk == n && warnings == 0 ? 0 : 1;
}
