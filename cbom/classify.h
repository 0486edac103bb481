// What is known about each algorithm the inventory can name: its CycloneDX
// registry family, primitive, parameters and security levels. Every writer
// of the project (the fleet CBOM, the agent's own CBOM, the HTML report)
// classifies through these functions, so an algorithm is described the same
// way everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cbom {

// What a quantum computer does to an algorithm.
enum class QuantumStatus {
  Vulnerable,  // broken by Shor's algorithm: every RSA, DSA, ECDSA, EdDSA, ECDH key
  Resistant,   // a NIST quantum security level of 1 or more
  Unknown,     // not recognised: needs review, never counted as safe
};

// One algorithm as a CycloneDX algorithm component describes it. Texts are
// left empty, and levels at -1, where nothing is known; the writer leaves
// those properties out.
struct AlgorithmInfo {
  std::string Name;           // component name; also names its bom-ref
  std::string Family;         // registry algorithmFamily ("ECDSA", "AES", ...)
  std::string Primitive;      // CycloneDX primitive ("signature", "ae", "unknown", ...)
  std::string ParameterSet;   // parameterSetIdentifier ("2048", "128", "65")
  std::string EllipticCurve;  // registry curve ("nist/P-256", "other/Ed25519")
  std::string Mode;           // "gcm", "cbc"
  std::string Oid;            // dotted object identifier, when known
  int ClassicalLevel = -1;    // bits, after NIST SP 800-57
  int QuantumLevel = -1;      // NIST post-quantum category 0 to 5
  QuantumStatus Status = QuantumStatus::Unknown;
};

// The bom-ref of an algorithm component: "crypto/algorithm/" and its name.
std::string algorithmRef(const AlgorithmInfo& info);

// A key algorithm as the agent's evidence writes it: "RSA-<bits>",
// "ECDSA-P-224|256|384|521", "Ed25519", "DSA", "RSA", "ECDSA". Anything
// else, the agent's "0" included, is the unknown algorithm (Name
// "unknown", primitive "unknown", no quantum level).
AlgorithmInfo classifyKey(std::string_view agentAlgorithm);

// A key algorithm named by the dotted object identifier of a certificate's
// subject public key (ML-DSA, SLH-DSA, ML-KEM, Ed448, X25519, X448,
// RSA-PSS, ...). An identifier not in the table is unknown, with Name
// "oid:<dotted>" and the identifier kept.
AlgorithmInfo classifyKeyOid(std::string_view dottedOid);

// A TLS key-exchange group by its IANA name ("X25519MLKEM768", "x25519",
// "secp256r1", "secp384r1", "secp521r1"); unknown ones as for keys.
AlgorithmInfo classifyGroup(std::string_view ianaGroupName);

// A TLS cipher suite: its IANA name, its two identifier bytes and the
// algorithms it names, in the order key exchange, cipher, hash or MAC.
struct SuiteInfo {
  std::string Name;
  uint16_t Id = 0;
  std::vector<AlgorithmInfo> Algorithms;
};

// The suites the agent can negotiate, by IANA name; nullopt for others.
std::optional<SuiteInfo> classifySuite(std::string_view ianaName);

// "0xC0", "0x2F" for 0xC02F, as a cipher suite's identifiers.
std::vector<std::string> suiteIdentifiers(uint16_t id);

}  // namespace cbom
