#include "certs/blob.h"

#include "certs/asset.h"
#include "certs/pem.h"
#include "certs/x509.h"

namespace certs {
namespace {

constexpr std::string_view kProtocol = "X.509 certificate";
constexpr std::string_view kSuite = "Not applicable";

}  // namespace

int parsePublicCerts(inventory::RunInventory& inv, std::string_view data, std::string_view service,
                     std::string_view source) {
  int count = 0;
  std::string_view rest = data;
  // One block and one certificate for all, their buffers reused.
  PemBlock block;
  Certificate cert;
  while (readPemBlock(&rest, &block)) {
    if (block.label != "CERTIFICATE") continue;
    if (!parseCertificate(asBytes(block.data), &cert)) continue;
    if (certAsset(inv, cert, service, source, kProtocol, kSuite)) ++count;
  }
  if (count > 0) return count;

  // No usable PEM certificate: the whole data may be one DER certificate.
  if (!parseCertificate(asBytes(data), &cert)) return 0;
  return certAsset(inv, cert, service, source, kProtocol, kSuite) ? 1 : 0;
}

}  // namespace certs
