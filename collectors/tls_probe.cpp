#include "collectors/tls_probe.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "certs/byte_reader.h"
#include "collectors/socket_bio.h"
#include "inventory/tls_names.h"
#include "platform/net.h"

namespace collectors {
namespace {

// The offer: the suites and groups of the shared table, in its order (key
// shares for the groups it marks); no SHA-1 signatures.
constexpr const char kSigalgs[] =
    "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:ecdsa_secp521r1_sha512:ed25519:"
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
    "rsa_pss_pss_sha256:rsa_pss_pss_sha384:rsa_pss_pss_sha512:"
    "rsa_pkcs1_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha512";

// The offered signature schemes by their registry names, which are also
// the names OpenSSL reports.
constexpr const char* kOfferedSchemes[] = {
    "ecdsa_secp256r1_sha256", "ecdsa_secp384r1_sha384",
    "ecdsa_secp521r1_sha512", "ed25519",
    "rsa_pss_rsae_sha256",    "rsa_pss_rsae_sha384",
    "rsa_pss_rsae_sha512",    "rsa_pss_pss_sha256",
    "rsa_pss_pss_sha384",     "rsa_pss_pss_sha512",
    "rsa_pkcs1_sha256",       "rsa_pkcs1_sha384",
    "rsa_pkcs1_sha512",
};

constexpr int kMaxRsaBits = 8192;
constexpr int kMinServerRsaBits = 1024;

// Per-handshake state reached from the callbacks.
struct ProbeState {
  std::string certificateMessage;  // as received, header included
  std::vector<certs::Certificate> chain;
  std::string refusal;
};

// Keeps the server's Certificate message, which OpenSSL hands over before
// it processes it. The certificates are judged on these bytes: OpenSSL's
// own objects re-encode what they decoded, and a server may send BER.
void keepCertificateMessage(int written, int, int contentType, const void* buf, size_t len, SSL*,
                            void* arg) {
  const auto* bytes = static_cast<const uint8_t*>(buf);
  if (written || contentType != SSL3_RT_HANDSHAKE || len < 4 || bytes[0] != SSL3_MT_CERTIFICATE)
    return;
  static_cast<ProbeState*>(arg)->certificateMessage.assign(static_cast<const char*>(buf), len);
}

// Replaces OpenSSL's chain verification: nothing is trusted or checked for
// dates and names, but every certificate must pass our own parser and the
// key rules, or the handshake fails.
int checkServerCertificates(X509_STORE_CTX* store, void*) {
  SSL* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  ProbeState* st = ssl != nullptr ? static_cast<ProbeState*>(SSL_get_app_data(ssl)) : nullptr;
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
  auto refuse = [&](std::string why) {
    if (st != nullptr) st->refusal = std::move(why);
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  };
  if (st == nullptr || sent == nullptr || sk_X509_num(sent) == 0)
    return refuse("no server certificate to check");
  std::vector<certs::Bytes> raw;
  if (!certificatesSent(certs::asBytes(st->certificateMessage), SSL_version(ssl) == TLS1_3_VERSION,
                        &raw) ||
      raw.size() != static_cast<size_t>(sk_X509_num(sent)))
    return refuse("server certificate list does not parse");
  std::vector<certs::Certificate> chain;
  for (size_t i = 0; i < raw.size(); ++i) {
    certs::Certificate cert;
    std::string pos = std::to_string(i);
    if (!certs::parseCertificate(raw[i], &cert))
      return refuse("server certificate " + pos + " does not parse");
    if (cert.keyType == certs::KeyType::RSA && cert.rsaModulusBits > kMaxRsaBits)
      return refuse("server certificate " + pos + " has an RSA key of " +
                    std::to_string(cert.rsaModulusBits) + " bits, above " +
                    std::to_string(kMaxRsaBits));
    chain.push_back(std::move(cert));
  }
  const certs::Certificate& leaf = chain[0];
  if (leaf.keyType != certs::KeyType::RSA && leaf.keyType != certs::KeyType::ECDSA &&
      leaf.keyType != certs::KeyType::Ed25519)
    return refuse("server key is not RSA, ECDSA or Ed25519");
  if (leaf.keyType == certs::KeyType::RSA && leaf.rsaModulusBits < kMinServerRsaBits)
    return refuse("server RSA key of " + std::to_string(leaf.rsaModulusBits) + " bits is below " +
                  std::to_string(kMinServerRsaBits));
  st->chain = std::move(chain);
  return 1;
}

// Signed certificate timestamps are asked for, never judged.
int acceptTimestamps(const CT_POLICY_EVAL_CTX*, const STACK_OF(SCT) *, void*) { return 1; }

std::string handshakeError(const ProbeState& st, const SocketBioState& io, int sslError) {
  const std::string prefix = "TLS handshake: ";
  if (!st.refusal.empty()) return prefix + st.refusal;
  unsigned long code = ERR_peek_last_error();
  if (sslError == SSL_ERROR_SSL && code != 0) {
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) return prefix + reason;
    char buf[32];
    std::snprintf(buf, sizeof buf, "error %08lX", code);
    return prefix + buf;
  }
  if (!io.error.empty()) return prefix + io.error;
  if (io.eof || sslError == SSL_ERROR_ZERO_RETURN || sslError == SSL_ERROR_SYSCALL)
    return prefix + "connection closed by the server";
  return prefix + "failed (SSL error " + std::to_string(sslError) + ")";
}

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// The registry name of the group OpenSSL negotiated, or empty.
std::string negotiatedGroup(SSL* ssl) {
  const char* name = SSL_get0_group_name(ssl);
  if (name == nullptr) return std::string();
  for (const inventory::TlsGroup& g : inventory::kTlsGroups)
    if (sameLetters(name, g.Name) || sameLetters(name, g.OpenSslName)) return std::string(g.Name);
  return std::string();
}

// The registry name of the scheme of the server's signature, or empty.
std::string peerSignatureScheme(SSL* ssl) {
  const char* name = nullptr;
  if (SSL_get0_peer_signature_name(ssl, &name) != 1 || name == nullptr) return std::string();
  for (const char* scheme : kOfferedSchemes)
    if (std::string_view(name) == scheme) return scheme;
  return std::string();
}

// The offer's lists as OpenSSL takes them, colon-separated: the TLS 1.3
// suites, the TLS 1.2 suites and the groups, a key share marked by "*".
struct OfferLists {
  std::string tls13Suites, tls12Suites, groups;
};
OfferLists offerLists() {
  OfferLists out;
  auto add = [](std::string* list, std::string_view item) {
    if (!list->empty()) *list += ':';
    *list += item;
  };
  for (const inventory::TlsSuite& s : inventory::kTlsSuites) {
    if (s.OpenSslName.empty())
      add(&out.tls13Suites, s.Name);
    else
      add(&out.tls12Suites, s.OpenSslName);
  }
  for (const inventory::TlsGroup& g : inventory::kTlsGroups)
    add(&out.groups, std::string(g.KeyShare ? "*" : "") + std::string(g.OpenSslName));
  return out;
}

std::string openSslError(const char* what) {
  unsigned long code = ERR_get_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return std::string(what) + (reason != nullptr ? std::string(": ") + reason : "");
}

}  // namespace

bool certificatesSent(certs::Bytes message, bool tls13, std::vector<certs::Bytes>* certs) {
  certs::ByteReader msg(message);
  uint8_t type = 0;
  certs::ByteReader body, list;
  certs::Bytes context;
  if (!msg.readU8(&type) || type != SSL3_MT_CERTIFICATE || !msg.readPrefixed(3, &body) ||
      !msg.empty())
    return false;
  if (tls13 && !body.readPrefixed(1, &context)) return false;
  if (!body.readPrefixed(3, &list) || !body.empty()) return false;
  certs->clear();
  while (!list.empty()) {
    certs::Bytes cert, extensions;
    if (!list.readPrefixed(3, &cert) || cert.empty()) return false;
    if (tls13 && !list.readPrefixed(2, &extensions)) return false;
    certs->push_back(cert);
  }
  return true;
}

std::string tlsVersion(uint16_t version) {
  const inventory::TlsVersion* v = inventory::tlsVersionById(version);
  return std::string(v != nullptr ? v->Name : inventory::kTlsUnknownVersion);
}

std::string cipherSuiteName(uint16_t suite) {
  if (const inventory::TlsSuite* s = inventory::tlsSuiteById(suite)) return std::string(s->Name);
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(suite));
  return buf;
}

std::string serverName(std::string_view target) {
  size_t colon = target.rfind(':');
  std::string_view name = colon == std::string_view::npos ? target : target.substr(0, colon);
  std::string_view host = name;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  size_t zone = host.rfind('%');
  if (zone != std::string_view::npos && zone > 0) host = host.substr(0, zone);
  if (isIpLiteral(host)) return std::string();
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return std::string(name);
}

bool newTlsClient(TlsClient* client, std::string* err) {
  static std::once_flag once;
  static bool initialized = false;
  std::call_once(once,
                 [] { initialized = OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1; });
  if (!initialized) {
    *err = openSslError("TLS client setup: OpenSSL initialisation failed");
    return false;
  }
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) {
    *err = openSslError("TLS client setup: no context");
    return false;
  }
  SSL_CTX* c = ctx.get();
  // Level 1 lets 1024-bit RSA servers through; the offer itself is fixed below.
  SSL_CTX_set_security_level(c, 1);
  // Secure renegotiation is offered, but a TLS 1.2 server that predates it
  // is still observed: the probe sends no data and never renegotiates.
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION | SSL_OP_LEGACY_SERVER_CONNECT);
  SSL_CTX_clear_options(
      c, SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION | SSL_OP_NO_EXTENDED_MASTER_SECRET);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_max_cert_list(c, static_cast<long>(kMaxCertificateMessage));
  // The callback replaces chain verification; SSL_VERIFY_PEER makes its
  // refusal end the handshake.
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(c, checkServerCertificates, nullptr);
  const OfferLists offer = offerLists();
  bool ok = SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_ciphersuites(c, offer.tls13Suites.c_str()) == 1 &&
            SSL_CTX_set_cipher_list(c, offer.tls12Suites.c_str()) == 1 &&
            SSL_CTX_set1_groups_list(c, offer.groups.c_str()) == 1 &&
            SSL_CTX_set1_sigalgs_list(c, kSigalgs) == 1 &&
            SSL_CTX_set_tlsext_status_type(c, TLSEXT_STATUSTYPE_ocsp) == 1 &&
            SSL_CTX_set_ct_validation_callback(c, acceptTimestamps, nullptr) == 1;
  if (!ok) {
    *err = openSslError("TLS client setup");
    return false;
  }
  client->ctx = std::move(ctx);
  return true;
}

bool probeTls(const TlsClient& client, const Endpoint& endpoint, std::chrono::milliseconds timeout,
              TlsObservation* out, std::string* err) {
  const platform::Deadline deadline = platform::Clock::now() + timeout;
  // OpenSSL's error queue is per thread; nothing of this probe stays in it.
  struct ClearErrors {
    ClearErrors() { ERR_clear_error(); }
    ~ClearErrors() { ERR_clear_error(); }
  } clearErrors;
  platform::Socket sock;
  if (!platform::dialTcp(endpoint.host, endpoint.port, deadline, &sock, err)) return false;

  ProbeState st;
  SocketBioState io;
  io.sock = &sock;
  // Freed before the socket closes; frees the BIO too.
  std::unique_ptr<SSL, decltype(&SSL_free)> owned(SSL_new(client.ctx.get()), SSL_free);
  SSL* ssl = owned.get();
  if (ssl == nullptr) {
    *err = openSslError("TLS handshake: no connection state");
    return false;
  }
  BIO* bio = newSocketBio(&io);
  if (bio == nullptr) {
    *err = openSslError("TLS handshake: no socket BIO");
    return false;
  }
  SSL_set_bio(ssl, bio, bio);
  SSL_set_app_data(ssl, &st);
  SSL_set_msg_callback(ssl, keepCertificateMessage);
  SSL_set_msg_callback_arg(ssl, &st);
  const std::string name = serverName(endpoint.target);
  if (!name.empty() && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    *err = "TLS handshake: server name cannot be sent (longer than 255 bytes)";
    return false;
  }
  SSL_set_connect_state(ssl);

  int sslError = 0;
  switch (driveSsl(
      ssl, sock, deadline, 1, [&] { return SSL_connect(ssl); }, &sslError)) {
    case SslStep::Done:
      break;
    case SslStep::TimedOut:
      *err = "TLS handshake: timed out";
      return false;
    case SslStep::Failed:
      *err = handshakeError(st, io, sslError);
      return false;
  }
  out->version = static_cast<uint16_t>(SSL_version(ssl));
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  out->suite = cipher != nullptr ? SSL_CIPHER_get_protocol_id(cipher) : 0;
  out->chain = std::move(st.chain);
  out->group = negotiatedGroup(ssl);
  out->signatureScheme = peerSignatureScheme(ssl);

  // close_notify within a further timeout; whatever goes wrong is ignored.
  driveSsl(
      ssl, sock, platform::Clock::now() + timeout, 0, [&] { return SSL_shutdown(ssl); }, &sslError);
  return true;
}

}  // namespace collectors
