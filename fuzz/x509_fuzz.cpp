// Certificates arrive from files, stores and TLS peers: parse arbitrary
// bytes and check what an accepted certificate promises.
#include <cstddef>
#include <cstdint>

#include "certs/x509.h"
#include "inventory/utc_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  certs::Certificate cert;
  certs::Refusal why = certs::Refusal::None;
  const bool ok = certs::parseCertificate(certs::Bytes(data, size), &cert, &why);
  // A refusal always says why, and only a refusal does.
  if (ok != (why == certs::Refusal::None)) __builtin_trap();
  if (!ok) return 0;
  // An accepted certificate is the whole input, and its key figures agree
  // with its algorithm code.
  if (cert.der.size() != size) __builtin_trap();
  // Its times fit the four-digit years that every date field holds.
  if (!inventory::hasFourDigitYear(cert.notBefore) || !inventory::hasFourDigitYear(cert.notAfter))
    __builtin_trap();
  switch (cert.keyType) {
    case certs::KeyType::RSA:
      if (cert.algorithmCode != certs::kAlgorithmRSA || cert.rsaModulusBits < 1) __builtin_trap();
      break;
    case certs::KeyType::ECDSA:
      if (cert.algorithmCode != certs::kAlgorithmECDSA || cert.curve == certs::Curve::None ||
          cert.namedCurveOid.empty())
        __builtin_trap();
      break;
    case certs::KeyType::Ed25519:
      if (cert.algorithmCode != certs::kAlgorithmEd25519) __builtin_trap();
      break;
    case certs::KeyType::None:
      if (cert.algorithmCode != certs::kAlgorithmDSA &&
          cert.algorithmCode != certs::kAlgorithmUnknown)
        __builtin_trap();
      break;
  }
  // Parsing the same bytes again gives the same result.
  certs::Certificate again;
  if (!certs::parseCertificate(certs::Bytes(data, size), &again) ||
      again.subject.size() != cert.subject.size() || again.issuer.size() != cert.issuer.size() ||
      again.notBefore != cert.notBefore || again.notAfter != cert.notAfter ||
      again.serialNumber != cert.serialNumber)
    __builtin_trap();
  return 0;
}
