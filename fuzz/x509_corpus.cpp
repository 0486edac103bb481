// Writes seed certificates for x509_fuzz into the directory given as the
// only argument: generated certificates of every key kind, and hand-built
// ones that reach the extension and name readers.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "certs/der_build_testutil.h"
#include "certs/test_certs.h"

namespace {

std::vector<std::string> seeds() {
  using namespace derbuild;
  std::vector<std::string> out;
  testcerts::Key signer = testcerts::makeKey("Ed25519");
  testcerts::CertProfile profile;
  profile.ca = true;
  profile.dnsNames = {"example.test", "www.example.test"};
  profile.subject = {{"C", "US"}, {"O", "Acme"}, {"OU", "a"}, {"CN", "example.test"}};
  struct Kind {
    const char* kind;
    int bits;
    const char* curve;
  } kinds[] = {{"RSA", 1024, ""},  {"EC", 0, "P-224"},     {"EC", 0, "P-256"},
               {"EC", 0, "P-384"}, {"EC", 0, "P-521"},     {"Ed25519", 0, ""},
               {"Ed448", 0, ""},   {"DSA", 1024, ""},      {"RSA-PSS", 1024, ""},
               {"X25519", 0, ""},  {"EC", 0, "secp256k1"}, {"ML-DSA-44", 0, ""}};
  for (const Kind& k : kinds) {
    testcerts::Key key = testcerts::makeKey(k.kind, k.bits, k.curve);
    bool needsSigner = std::string(k.kind) == "X25519";
    out.push_back(testcerts::makeCert(profile, key, needsSigner ? &signer : nullptr));
  }

  Fields f;
  f.subject = name({{"2.5.4.3", tlv(0x1e, std::string("\0h\xd8\0", 4))},
                    {"2.5.4.10", printable("Acme")},
                    {"2.5.4.5", tlv(0x12, "123")},
                    {"0.9.2342.19200300.100.1.25", ia5("test")}});
  f.validity = seq({generalizedTime("20240101000000Z"), utcTime("300101003000+0200")});
  f.issuerUniqueId = ctxPrim(1, std::string("\0\x01", 2));
  f.extensions = {
      extension("2.5.29.19", seq({boolean(true), integer(1)}), true),
      extension("2.5.29.15", bitString("\x86", 1), true),
      extension("2.5.29.17",
                seq({ctxPrim(2, "example.test"), ctxPrim(7, std::string("\x7f\0\0\x01", 4)),
                     ctx(4, name({{"2.5.4.3", utf8("x")}}))})),
      extension("2.5.29.30", seq({ctx(0, seq({ctxPrim(2, "example.test")}))})),
      extension("2.5.29.31", seq({seq({ctx(0, ctx(0, ctxPrim(6, "http://127.0.0.1/")))})})),
      extension("2.5.29.35", seq({ctxPrim(0, "keyid")})),
      extension("2.5.29.14", octets("keyid")),
      extension("2.5.29.37", seq({oid("1.3.6.1.5.5.7.3.1")})),
      extension(
          "2.5.29.32",
          seq({seq({oid("2.23.140.1.2.1"), seq({seq({oid("1.3.6.1.5.5.7.2.1"), ia5("u")})})})})),
      extension("2.5.29.36", seq({ctxPrim(0, std::string(1, '\0'))})),
      extension("2.5.29.33", seq({seq({oid("1.2.3"), oid("1.2.4")})})),
      extension("2.5.29.54", integer(0)),
      extension("1.3.6.1.5.5.7.1.1",
                seq({seq({oid("1.3.6.1.5.5.7.48.1"), ctxPrim(6, "http://127.0.0.1/")})})),
  };
  out.push_back(cert(f));
  f.subjectPublicKeyInfo = spki(algorithm("1.2.840.113549.1.1.1", null()),
                                seq({unsignedInteger(std::string(128, '\xc5')), integer(65537)}));
  out.push_back(cert(f));
  f.subjectPublicKeyInfo = spki(algorithm("1.2.840.10040.4.1"), integer(9));
  out.push_back(cert(f));

  // Forms that are not strict DER or not interpreted, yet accepted: an
  // encoded DEFAULT FALSE, an empty RDN, an unknown key with unused bits,
  // extensions whose value is not read, addresses with masks.
  Fields tolerated;
  tolerated.issuer = seq({set({}), set({seq({oid("2.5.4.3"), utf8("CA")})})});
  tolerated.subjectPublicKeyInfo = spki(algorithm("1.3.101.110"), std::string(32, 'k') + "\xf0", 4);
  tolerated.extensions = {
      seq({oid("2.5.29.19"), boolean(false), octets(seq({boolean(false)}))}),
      extension("2.5.29.18", seq({})),
      extension("2.5.29.33", seq({seq({oid("1.2.3")})})),
      extension("1.3.6.1.5.5.7.1.11", seq({seq({oid("1.3.6.1.5.5.7.48.5")})})),
      extension("2.5.29.17", seq({ctxPrim(7, std::string(16, '\x01'))})),
      extension("2.5.29.30", seq({ctx(1, seq({ctxPrim(7, std::string(32, '\x01'))}))})),
  };
  out.push_back(cert(tolerated));

  // Empty lists where the syntax asks for one element or more, and an
  // empty Extensions SEQUENCE.
  Fields empty;
  empty.extensions = {
      extension("2.5.29.17", seq({})),
      extension("2.5.29.37", seq({})),
      extension("2.5.29.32", seq({seq({oid("1.2.3"), seq({})})})),
      extension("2.5.29.31", seq({seq({ctx(0, ctx(0, ""))})})),
      extension("1.3.6.1.5.5.7.1.1", seq({})),
  };
  out.push_back(cert(empty));
  Fields noExtensions;
  noExtensions.extensionsRaw = ctx(3, seq({}));
  out.push_back(cert(noExtensions));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x509_corpus DIRECTORY\n");
    return 2;
  }
  int n = 0;
  for (const std::string& seed : seeds()) {
    std::ofstream out(std::string(argv[1]) + "/seed-" + std::to_string(n++) + ".der",
                      std::ios::binary);
    out << seed;
    if (!out) {
      std::fprintf(stderr, "x509_corpus: cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
