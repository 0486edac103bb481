#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "certs/test_certs.h"
#include "text/hex.h"

namespace testcerts {
namespace {

EVP_PKEY* raw(const Key& key) { return static_cast<EVP_PKEY*>(key.pkey.get()); }

Key wrap(EVP_PKEY* pkey) {
  if (!pkey) throw std::runtime_error("testcerts: key generation failed");
  return Key{
      std::shared_ptr<void>(pkey, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); })};
}

EVP_PKEY* makeDsa(int bits) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
  EVP_PKEY* params = nullptr;
  EVP_PKEY* key = nullptr;
  if (pctx && EVP_PKEY_paramgen_init(pctx) > 0 &&
      EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, bits) > 0 && EVP_PKEY_paramgen(pctx, &params) > 0) {
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    if (kctx && EVP_PKEY_keygen_init(kctx) > 0) EVP_PKEY_keygen(kctx, &key);
    EVP_PKEY_CTX_free(kctx);
  }
  EVP_PKEY_free(params);
  EVP_PKEY_CTX_free(pctx);
  return key;
}

EVP_PKEY* makeRsaPss(int bits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) > 0)
    EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

void addNames(X509_NAME* name, const std::vector<std::pair<std::string, std::string>>& attrs) {
  for (const auto& [field, value] : attrs) {
    if (!X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0)) {
      throw std::runtime_error("testcerts: bad name attribute " + field);
    }
  }
}

void addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("testcerts: bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// An extension with the given DER value, as written.
void addRawExtension(X509* cert, int nid, const std::string& value) {
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size()));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, 0, octets);
  ASN1_OCTET_STRING_free(octets);
  if (!ext) throw std::runtime_error("testcerts: bad raw extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A short DER element: tag, one length byte, contents.
std::string element(char tag, const std::string& contents) {
  if (contents.size() > 127) throw std::runtime_error("testcerts: key identifier too long");
  return std::string(1, tag) + static_cast<char>(contents.size()) + contents;
}

bool signsWithDigest(EVP_PKEY* key) {
  return EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS") || EVP_PKEY_is_a(key, "EC") ||
         EVP_PKEY_is_a(key, "DSA");
}

}  // namespace

Key makeKey(std::string_view kind, int bits, std::string_view curve) {
  std::string k(kind);
  if (k == "RSA") {
    return wrap(EVP_PKEY_Q_keygen(nullptr, nullptr, k.c_str(), static_cast<size_t>(bits)));
  }
  if (k == "RSA-PSS") return wrap(makeRsaPss(bits));  // EVP_PKEY_Q_keygen ignores its size
  if (k == "EC") {
    std::string c(curve);
    return wrap(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.c_str()));
  }
  if (k == "DSA") return wrap(makeDsa(bits));
  if (k == "Ed25519" || k == "Ed448" || k == "X25519" || k == "X448" || k.starts_with("ML-DSA-") ||
      k.starts_with("SLH-DSA-") || k.starts_with("ML-KEM-")) {
    return wrap(EVP_PKEY_Q_keygen(nullptr, nullptr, k.c_str()));
  }
  throw std::runtime_error("testcerts: unknown key kind " + k);
}

const Key& rsaKey(int bits) {
  static std::mutex mu;
  static std::map<int, Key> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(bits);
  if (it == cache.end()) it = cache.emplace(bits, makeKey("RSA", bits)).first;
  return it->second;
}

const Key& ecKey(std::string_view curve) {
  static std::mutex mu;
  static std::map<std::string, Key, std::less<>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(curve);
  if (it == cache.end()) it = cache.emplace(std::string(curve), makeKey("EC", 0, curve)).first;
  return it->second;
}

std::string makeCert(const CertProfile& profile, const Key& subjectKey, const Key* signer) {
  EVP_PKEY* signKey = raw(signer ? *signer : subjectKey);
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), profile.serial);
  ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(profile.notBefore));
  ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(profile.notAfter));
  addNames(X509_get_subject_name(cert), profile.subject);
  addNames(X509_get_issuer_name(cert), profile.issuer.empty() ? profile.subject : profile.issuer);
  X509_set_pubkey(cert, raw(subjectKey));
  if (profile.ca) {
    addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  if (!profile.dnsNames.empty()) {
    std::string san;
    for (const auto& name : profile.dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + name;
    addExtension(cert, NID_subject_alt_name, san);
  }
  if (!profile.subjectKeyId.empty())
    addRawExtension(cert, NID_subject_key_identifier, element('\x04', profile.subjectKeyId));
  if (!profile.authorityKeyId.empty()) {
    addRawExtension(cert, NID_authority_key_identifier,
                    element('\x30', element('\x80', profile.authorityKeyId)));
  }
  const EVP_MD* md = signsWithDigest(signKey) ? EVP_sha256() : nullptr;
  if (X509_sign(cert, signKey, md) <= 0) {
    X509_free(cert);
    throw std::runtime_error("testcerts: signing failed");
  }
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  X509_free(cert);
  if (len <= 0) throw std::runtime_error("testcerts: encoding failed");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::string toPem(std::string_view der, std::string_view label) {
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (size_t pos = 0; pos < der.size(); pos += 48) {
    size_t n = std::min<size_t>(48, der.size() - pos);
    unsigned char line[65];
    EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(der.data() + pos),
                    static_cast<int>(n));
    out += reinterpret_cast<char*>(line);
    out += '\n';
  }
  out += "-----END " + std::string(label) + "-----\n";
  return out;
}

std::string toBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string privateKeyPem(const Key& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, raw(key), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return text::hexBytes(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace testcerts
