// The object identifiers the project names, each once, in both its forms:
// the DER contents octets the certificate reader compares and the dotted
// text the evidence, the classification and the CBOM write.
#pragma once

#include <string_view>

namespace inventory {

using namespace std::string_view_literals;

struct Oid {
  std::string_view Der;     // contents octets, without tag and length
  std::string_view Dotted;  // "1.2.840.113549.1.1.1"
};

// Name attribute types.
inline constexpr Oid kOidCommonName{"\x55\x04\x03"sv, "2.5.4.3"};
inline constexpr Oid kOidSerialNumber{"\x55\x04\x05"sv, "2.5.4.5"};
inline constexpr Oid kOidCountry{"\x55\x04\x06"sv, "2.5.4.6"};
inline constexpr Oid kOidLocality{"\x55\x04\x07"sv, "2.5.4.7"};
inline constexpr Oid kOidStateOrProvince{"\x55\x04\x08"sv, "2.5.4.8"};
inline constexpr Oid kOidStreet{"\x55\x04\x09"sv, "2.5.4.9"};
inline constexpr Oid kOidOrganization{"\x55\x04\x0a"sv, "2.5.4.10"};
inline constexpr Oid kOidOrganizationalUnit{"\x55\x04\x0b"sv, "2.5.4.11"};
inline constexpr Oid kOidPostalCode{"\x55\x04\x11"sv, "2.5.4.17"};
inline constexpr Oid kOidEmailAddress{"\x2a\x86\x48\x86\xf7\x0d\x01\x09\x01"sv,
                                      "1.2.840.113549.1.9.1"};
inline constexpr Oid kOidDomainComponent{"\x09\x92\x26\x89\x93\xf2\x2c\x64\x01\x19"sv,
                                         "0.9.2342.19200300.100.1.25"};
inline constexpr Oid kOidUserId{"\x09\x92\x26\x89\x93\xf2\x2c\x64\x01\x01"sv,
                                "0.9.2342.19200300.100.1.1"};

// Public-key algorithms.
inline constexpr Oid kOidRsaEncryption{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01"sv,
                                       "1.2.840.113549.1.1.1"};
inline constexpr Oid kOidRsaPss{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a"sv, "1.2.840.113549.1.1.10"};
inline constexpr Oid kOidEcPublicKey{"\x2a\x86\x48\xce\x3d\x02\x01"sv, "1.2.840.10045.2.1"};
inline constexpr Oid kOidEcDh{"\x2b\x81\x04\x01\x0c"sv, "1.3.132.1.12"};
inline constexpr Oid kOidDsa{"\x2a\x86\x48\xce\x38\x04\x01"sv, "1.2.840.10040.4.1"};
inline constexpr Oid kOidX25519{"\x2b\x65\x6e"sv, "1.3.101.110"};
inline constexpr Oid kOidX448{"\x2b\x65\x6f"sv, "1.3.101.111"};
inline constexpr Oid kOidEd25519{"\x2b\x65\x70"sv, "1.3.101.112"};
inline constexpr Oid kOidEd448{"\x2b\x65\x71"sv, "1.3.101.113"};
inline constexpr Oid kOidMlDsa44{"\x60\x86\x48\x01\x65\x03\x04\x03\x11"sv,
                                 "2.16.840.1.101.3.4.3.17"};
inline constexpr Oid kOidMlDsa65{"\x60\x86\x48\x01\x65\x03\x04\x03\x12"sv,
                                 "2.16.840.1.101.3.4.3.18"};
inline constexpr Oid kOidMlDsa87{"\x60\x86\x48\x01\x65\x03\x04\x03\x13"sv,
                                 "2.16.840.1.101.3.4.3.19"};
inline constexpr Oid kOidSlhDsaSha2_128s{"\x60\x86\x48\x01\x65\x03\x04\x03\x14"sv,
                                         "2.16.840.1.101.3.4.3.20"};
inline constexpr Oid kOidSlhDsaSha2_128f{"\x60\x86\x48\x01\x65\x03\x04\x03\x15"sv,
                                         "2.16.840.1.101.3.4.3.21"};
inline constexpr Oid kOidSlhDsaSha2_192s{"\x60\x86\x48\x01\x65\x03\x04\x03\x16"sv,
                                         "2.16.840.1.101.3.4.3.22"};
inline constexpr Oid kOidSlhDsaSha2_192f{"\x60\x86\x48\x01\x65\x03\x04\x03\x17"sv,
                                         "2.16.840.1.101.3.4.3.23"};
inline constexpr Oid kOidSlhDsaSha2_256s{"\x60\x86\x48\x01\x65\x03\x04\x03\x18"sv,
                                         "2.16.840.1.101.3.4.3.24"};
inline constexpr Oid kOidSlhDsaSha2_256f{"\x60\x86\x48\x01\x65\x03\x04\x03\x19"sv,
                                         "2.16.840.1.101.3.4.3.25"};
inline constexpr Oid kOidSlhDsaShake128s{"\x60\x86\x48\x01\x65\x03\x04\x03\x1a"sv,
                                         "2.16.840.1.101.3.4.3.26"};
inline constexpr Oid kOidSlhDsaShake128f{"\x60\x86\x48\x01\x65\x03\x04\x03\x1b"sv,
                                         "2.16.840.1.101.3.4.3.27"};
inline constexpr Oid kOidSlhDsaShake192s{"\x60\x86\x48\x01\x65\x03\x04\x03\x1c"sv,
                                         "2.16.840.1.101.3.4.3.28"};
inline constexpr Oid kOidSlhDsaShake192f{"\x60\x86\x48\x01\x65\x03\x04\x03\x1d"sv,
                                         "2.16.840.1.101.3.4.3.29"};
inline constexpr Oid kOidSlhDsaShake256s{"\x60\x86\x48\x01\x65\x03\x04\x03\x1e"sv,
                                         "2.16.840.1.101.3.4.3.30"};
inline constexpr Oid kOidSlhDsaShake256f{"\x60\x86\x48\x01\x65\x03\x04\x03\x1f"sv,
                                         "2.16.840.1.101.3.4.3.31"};
inline constexpr Oid kOidMlKem512{"\x60\x86\x48\x01\x65\x03\x04\x04\x01"sv,
                                  "2.16.840.1.101.3.4.4.1"};
inline constexpr Oid kOidMlKem768{"\x60\x86\x48\x01\x65\x03\x04\x04\x02"sv,
                                  "2.16.840.1.101.3.4.4.2"};
inline constexpr Oid kOidMlKem1024{"\x60\x86\x48\x01\x65\x03\x04\x04\x03"sv,
                                   "2.16.840.1.101.3.4.4.3"};

// Named curves.
inline constexpr Oid kOidP224{"\x2b\x81\x04\x00\x21"sv, "1.3.132.0.33"};
inline constexpr Oid kOidP256{"\x2a\x86\x48\xce\x3d\x03\x01\x07"sv, "1.2.840.10045.3.1.7"};
inline constexpr Oid kOidP384{"\x2b\x81\x04\x00\x22"sv, "1.3.132.0.34"};
inline constexpr Oid kOidP521{"\x2b\x81\x04\x00\x23"sv, "1.3.132.0.35"};

// Signature algorithms.
inline constexpr Oid kOidMd5WithRsa{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x04"sv,
                                    "1.2.840.113549.1.1.4"};
inline constexpr Oid kOidSha1WithRsa{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x05"sv,
                                     "1.2.840.113549.1.1.5"};
inline constexpr Oid kOidSha256WithRsa{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b"sv,
                                       "1.2.840.113549.1.1.11"};
inline constexpr Oid kOidSha384WithRsa{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0c"sv,
                                       "1.2.840.113549.1.1.12"};
inline constexpr Oid kOidSha512WithRsa{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0d"sv,
                                       "1.2.840.113549.1.1.13"};
inline constexpr Oid kOidSha224WithRsa{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0e"sv,
                                       "1.2.840.113549.1.1.14"};
inline constexpr Oid kOidEcdsaWithSha1{"\x2a\x86\x48\xce\x3d\x04\x01"sv, "1.2.840.10045.4.1"};
inline constexpr Oid kOidEcdsaWithSha224{"\x2a\x86\x48\xce\x3d\x04\x03\x01"sv,
                                         "1.2.840.10045.4.3.1"};
inline constexpr Oid kOidEcdsaWithSha256{"\x2a\x86\x48\xce\x3d\x04\x03\x02"sv,
                                         "1.2.840.10045.4.3.2"};
inline constexpr Oid kOidEcdsaWithSha384{"\x2a\x86\x48\xce\x3d\x04\x03\x03"sv,
                                         "1.2.840.10045.4.3.3"};
inline constexpr Oid kOidEcdsaWithSha512{"\x2a\x86\x48\xce\x3d\x04\x03\x04"sv,
                                         "1.2.840.10045.4.3.4"};
inline constexpr Oid kOidDsaWithSha1{"\x2a\x86\x48\xce\x38\x04\x03"sv, "1.2.840.10040.4.3"};
inline constexpr Oid kOidDsaWithSha224{"\x60\x86\x48\x01\x65\x03\x04\x03\x01"sv,
                                       "2.16.840.1.101.3.4.3.1"};
inline constexpr Oid kOidDsaWithSha256{"\x60\x86\x48\x01\x65\x03\x04\x03\x02"sv,
                                       "2.16.840.1.101.3.4.3.2"};

// Hashes, MACs and ciphers.
inline constexpr Oid kOidMd5{"\x2a\x86\x48\x86\xf7\x0d\x02\x05"sv, "1.2.840.113549.2.5"};
inline constexpr Oid kOidSha1{"\x2b\x0e\x03\x02\x1a"sv, "1.3.14.3.2.26"};
inline constexpr Oid kOidSha224{"\x60\x86\x48\x01\x65\x03\x04\x02\x04"sv, "2.16.840.1.101.3.4.2.4"};
inline constexpr Oid kOidSha256{"\x60\x86\x48\x01\x65\x03\x04\x02\x01"sv, "2.16.840.1.101.3.4.2.1"};
inline constexpr Oid kOidSha384{"\x60\x86\x48\x01\x65\x03\x04\x02\x02"sv, "2.16.840.1.101.3.4.2.2"};
inline constexpr Oid kOidSha512{"\x60\x86\x48\x01\x65\x03\x04\x02\x03"sv, "2.16.840.1.101.3.4.2.3"};
inline constexpr Oid kOidHmacWithSha1{"\x2a\x86\x48\x86\xf7\x0d\x02\x07"sv, "1.2.840.113549.2.7"};
inline constexpr Oid kOidAes128Gcm{"\x60\x86\x48\x01\x65\x03\x04\x01\x06"sv,
                                   "2.16.840.1.101.3.4.1.6"};
inline constexpr Oid kOidAes256Gcm{"\x60\x86\x48\x01\x65\x03\x04\x01\x2e"sv,
                                   "2.16.840.1.101.3.4.1.46"};
inline constexpr Oid kOidAes128Cbc{"\x60\x86\x48\x01\x65\x03\x04\x01\x02"sv,
                                   "2.16.840.1.101.3.4.1.2"};
inline constexpr Oid kOidAes256Cbc{"\x60\x86\x48\x01\x65\x03\x04\x01\x2a"sv,
                                   "2.16.840.1.101.3.4.1.42"};
inline constexpr Oid kOidChaCha20Poly1305{"\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x03\x12"sv,
                                          "1.2.840.113549.1.9.16.3.18"};

// Certificate extensions read by their whole identifier.
inline constexpr Oid kOidAuthorityInfoAccess{"\x2b\x06\x01\x05\x05\x07\x01\x01"sv,
                                             "1.3.6.1.5.5.7.1.1"};

// Every identifier above.
inline constexpr const Oid* kOids[] = {
    &kOidCommonName,
    &kOidSerialNumber,
    &kOidCountry,
    &kOidLocality,
    &kOidStateOrProvince,
    &kOidStreet,
    &kOidOrganization,
    &kOidOrganizationalUnit,
    &kOidPostalCode,
    &kOidEmailAddress,
    &kOidDomainComponent,
    &kOidUserId,
    &kOidRsaEncryption,
    &kOidRsaPss,
    &kOidEcPublicKey,
    &kOidEcDh,
    &kOidDsa,
    &kOidX25519,
    &kOidX448,
    &kOidEd25519,
    &kOidEd448,
    &kOidMlDsa44,
    &kOidMlDsa65,
    &kOidMlDsa87,
    &kOidSlhDsaSha2_128s,
    &kOidSlhDsaSha2_128f,
    &kOidSlhDsaSha2_192s,
    &kOidSlhDsaSha2_192f,
    &kOidSlhDsaSha2_256s,
    &kOidSlhDsaSha2_256f,
    &kOidSlhDsaShake128s,
    &kOidSlhDsaShake128f,
    &kOidSlhDsaShake192s,
    &kOidSlhDsaShake192f,
    &kOidSlhDsaShake256s,
    &kOidSlhDsaShake256f,
    &kOidMlKem512,
    &kOidMlKem768,
    &kOidMlKem1024,
    &kOidP224,
    &kOidP256,
    &kOidP384,
    &kOidP521,
    &kOidMd5WithRsa,
    &kOidSha1WithRsa,
    &kOidSha256WithRsa,
    &kOidSha384WithRsa,
    &kOidSha512WithRsa,
    &kOidSha224WithRsa,
    &kOidEcdsaWithSha1,
    &kOidEcdsaWithSha224,
    &kOidEcdsaWithSha256,
    &kOidEcdsaWithSha384,
    &kOidEcdsaWithSha512,
    &kOidDsaWithSha1,
    &kOidDsaWithSha224,
    &kOidDsaWithSha256,
    &kOidMd5,
    &kOidSha1,
    &kOidSha224,
    &kOidSha256,
    &kOidSha384,
    &kOidSha512,
    &kOidHmacWithSha1,
    &kOidAes128Gcm,
    &kOidAes256Gcm,
    &kOidAes128Cbc,
    &kOidAes256Cbc,
    &kOidChaCha20Poly1305,
    &kOidAuthorityInfoAccess,
};

}  // namespace inventory
