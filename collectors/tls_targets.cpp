#include "collectors/tls_targets.h"

#include "certs/asset.h"
#include "inventory/evidence_text.h"
#include "inventory/warnings.h"
#include "platform/read_file.h"

namespace collectors {
namespace {

constexpr std::string_view kSource = inventory::kTlsSource;
constexpr std::string_view kEndpointEvidence = inventory::kEndpointEvidence;
// Readers bound a chain position by this many digits.
static_assert(kMaxCertificateMessage / 3 < 100000 && inventory::kMaxChainDepthDigits == 5);

}  // namespace

void recordObservation(inventory::RunInventory& inv, const std::string& target,
                       const TlsObservation& seen) {
  if (seen.chain.empty()) {
    inventory::warn(inv, std::string(inventory::kNoPeerCertificate) + target);
    return;
  }
  const std::string version = tlsVersion(seen.version);
  const std::string suite = cipherSuiteName(seen.suite);
  for (size_t i = 0; i < seen.chain.size(); ++i) {
    std::string service =
        i == 0 ? target : target + std::string(inventory::kChainDepth) + std::to_string(i);
    // A certificate without a fingerprint is left out, here and below.
    (void)certs::certAsset(inv, seen.chain[i], service, kSource, version, suite);
  }
  inventory::Asset endpoint;
  endpoint.Service = target;
  endpoint.Protocol = version;
  endpoint.Suite = suite;
  endpoint.Algorithm = suite;
  endpoint.Source = std::string(kSource);
  endpoint.Fingerprint = "";
  endpoint.Evidence = std::string(kEndpointEvidence);
  inventory::add(inv, std::move(endpoint));
  if (inv.facts) {
    inventory::EndpointFacts facts;
    facts.target = target;
    facts.version = version;
    facts.suite = suite;
    facts.suiteCode = seen.suite;
    facts.group = seen.group;
    facts.signatureScheme = seen.signatureScheme;
    for (const certs::Certificate& cert : seen.chain) {
      if (std::string fingerprint; certs::sha256Hex(cert.der, &fingerprint))
        facts.chain.push_back(std::move(fingerprint));
    }
    inv.facts->endpoints.push_back(std::move(facts));
  }
}

void scanTargetsWith(inventory::RunInventory& inv, const std::string& path, const ProbeFn& probe) {
  platform::InputFile file;  // closed on every way out
  std::string err;
  if (!platform::openRead(path, &file, &err)) {
    inventory::warn(inv, std::string(inventory::kTargetsFile) + err);
    return;
  }
  LineReader reader([&file](char* buf, size_t size, size_t* got, std::string* e) {
    return platform::readSome(file, buf, size, got, e);
  });
  int endpoints = 0;
  bool limited = false;
  std::string_view line;
  while (reader.next(&line)) {
    Endpoint ep;
    TargetLine kind = parseTargetLine(line, &ep);
    if (kind == TargetLine::Ignored) continue;
    if (++endpoints > kMaxEndpoints) {
      inventory::warn(inv, std::string(inventory::kEndpointLimit));
      limited = true;
      break;
    }
    if (kind == TargetLine::InvalidHostPort) {
      inventory::warn(inv, std::string(inventory::kInvalidHostPort));
      continue;
    }
    if (kind == TargetLine::InvalidPort) {
      inventory::warn(inv, std::string(inventory::kInvalidPort));
      continue;
    }
    TlsObservation seen;
    std::string probeErr;
    if (!probe(ep, &seen, &probeErr)) {
      inventory::warn(
          inv, std::string(inventory::kEndpointUnavailable) + ep.target + " (" + probeErr + ")");
      continue;
    }
    recordObservation(inv, ep.target, seen);
  }
  if (!limited && !reader.err().empty())
    inventory::warn(inv, std::string(inventory::kTargetsRead) + reader.err());
}

void scanTargets(inventory::RunInventory& inv, const std::string& path,
                 std::chrono::milliseconds timeout) {
  TlsClient client;
  std::string setupErr;
  bool ready = newTlsClient(&client, &setupErr);
  scanTargetsWith(inv, path, [&](const Endpoint& ep, TlsObservation* seen, std::string* err) {
    if (!ready) {
      *err = setupErr;
      return false;
    }
    return probeTls(client, ep, timeout, seen, err);
  });
}

void scanTargets(inventory::RunInventory& inv, const std::string& path) {
  scanTargets(inv, path, kProbeTimeout);
}

}  // namespace collectors
