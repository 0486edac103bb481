// The TLS client of the endpoint collector: one handshake per endpoint that
// observes the negotiated version, cipher suite and the server's
// certificates, trusting nothing and sending no application data.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "certs/x509.h"
#include "collectors/targets.h"

struct ssl_ctx_st;

namespace collectors {

// One deadline over name resolution, connection and handshake; sending the
// closing alert gets as long again.
inline constexpr std::chrono::milliseconds kProbeTimeout{5000};

// The largest Certificate message taken from a server, its header aside:
// room for chains of a few hundred certificates, and a bound on the memory
// one endpoint can make the probe hold.
inline constexpr size_t kMaxCertificateMessage = 256 * 1024;

// "TLS 1.0" ... "TLS 1.3", else "TLS unknown".
std::string tlsVersion(uint16_t version);

// The registry name of one of the suites the client offers, else "0x%04X".
std::string cipherSuiteName(uint16_t suite);

// The server name to send for a target text: its host part (before the
// last colon), or empty when that is an IP literal once brackets and an
// IPv6 zone are set aside. Trailing dots are removed; case is kept.
std::string serverName(std::string_view target);

// The client's fixed settings, shared by the probes of one run.
struct TlsClient {
  std::shared_ptr<ssl_ctx_st> ctx;
};
[[nodiscard]] bool newTlsClient(TlsClient* client, std::string* err);

// Splits a Certificate handshake message, its four-byte header included,
// into the certificates exactly as they were sent, the server's own first.
// TLS 1.3 entries carry a request context before the list and extensions
// after each certificate. False for anything that does not add up.
[[nodiscard]] bool certificatesSent(certs::Bytes message, bool tls13,
                                    std::vector<certs::Bytes>* certs);

struct TlsObservation {
  uint16_t version = 0;
  uint16_t suite = 0;
  std::vector<certs::Certificate> chain;  // in the order sent, the server's own first
  // The key-exchange group by its name in the IANA TLS Supported Groups
  // registry ("X25519MLKEM768", "x25519", "secp256r1", "secp384r1",
  // "secp521r1"); empty when the handshake used none or it is not one the
  // client offers.
  std::string group;
  // The scheme of the server's handshake signature by its name in the IANA
  // TLS SignatureScheme registry ("ecdsa_secp256r1_sha256",
  // "rsa_pss_rsae_sha256", "ed25519", ...); empty when not known.
  std::string signatureScheme;
};

// Connects to the endpoint and performs the handshake within timeout, reads
// what was negotiated and closes with a close_notify alert. The handshake
// fails for a server certificate our parser refuses, an RSA key above 8192
// bits anywhere in the list, a server RSA key below 1024 bits, a server key
// that is not RSA, ECDSA or Ed25519 and a Certificate message larger than
// kMaxCertificateMessage. Errors are one line.
[[nodiscard]] bool probeTls(const TlsClient& client, const Endpoint& endpoint,
                            std::chrono::milliseconds timeout, TlsObservation* out,
                            std::string* err);

}  // namespace collectors
