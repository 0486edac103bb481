// Seeds for rfc4514_fuzz: the certificate seeds whole (first byte 1), and
// Names' RDNSequence contents (first byte 0), theirs and hand-built ones with every value that
// needs escaping, each string type, unknown types, multi-valued and empty
// RDNs.
#include <cstdio>
#include <string>
#include <vector>

#include "cert_seeds.h"
#include "certs/der.h"
#include "certs/x509.h"
#include "seed_files.h"

namespace {

// The issuer and subject Names of a certificate, as certificateNames finds
// them; none when it does not read that far.
std::vector<std::string> namesOf(const std::string& cert) {
  certs::der::Reader top(certs::asBytes(cert)), c, tbs;
  certs::der::Bytes skip, issuer, subject;
  bool present = false;
  uint8_t tag = 0;
  if (!top.readElement(certs::der::kSequence, &c) || !c.readElement(certs::der::kSequence, &tbs) ||
      !tbs.readOptional(certs::der::contextConstructed(0), &skip, &present) ||
      !tbs.readAny(&tag, &skip) || !tbs.readAny(&tag, &skip) ||
      !tbs.readElement(certs::der::kSequence, &issuer) || !tbs.readAny(&tag, &skip) ||
      !tbs.readElement(certs::der::kSequence, &subject)) {
    return {};
  }
  auto text = [](certs::der::Bytes b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  return {text(issuer), text(subject)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rfc4514_corpus DIRECTORY\n");
    return 2;
  }
  using namespace derbuild;
  std::vector<std::string> seeds;
  for (const std::string& cert : fuzzseeds::certificates()) {
    seeds.push_back('\1' + cert);
    for (const std::string& name : namesOf(cert)) seeds.push_back('\0' + name);
  }
  auto atv = [](const char* oidText, const std::string& value) {
    return seq({oid(oidText), value});
  };
  const std::string names[] = {
      // Values that need escaping, at the start, inside and at the end.
      set({atv("2.5.4.3", utf8("#a, b+c;\"d\"<e>\\ "))}) + set({atv("2.5.4.10", utf8(" lead"))}) +
          set({atv("2.5.4.11", utf8(std::string("nul\0in", 6)))}) + set({atv("2.5.4.7", utf8(""))}),
      // A multi-valued RDN, an empty one, and types without a short name.
      set({atv("2.5.4.3", utf8("a")), atv("0.9.2342.19200300.100.1.1", printable("u"))}) + set({}) +
          set({atv("1.2.840.113549.1.9.1", ia5("a@b"))}) +
          set({atv("0.9.2342.19200300.100.1.25", ia5("test"))}),
      // Each string type, Latin-1 TeletexString, a BMPString with a lone
      // surrogate, a value that is no string.
      set({atv("2.5.4.3", tlv(0x14, "caf\xe9"))}) +
          set({atv("2.5.4.3", tlv(0x1e, std::string("\0h\xd8\0", 4)))}) +
          set({atv("2.5.4.3", tlv(0x1c, std::string("\0\0\0a", 4)))}) +
          set({atv("2.5.4.6", printable("US"))}) + set({atv("2.5.4.8", tlv(0x12, "12"))}) +
          set({atv("2.5.4.9", integer(7))}),
  };
  for (const std::string& name : names) seeds.push_back('\0' + name);
  return fuzzseeds::writeSeeds("rfc4514_corpus", argv[1], seeds, ".der") ? 0 : 1;
}
