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
  friend bool operator==(const AlgorithmInfo&, const AlgorithmInfo&) = default;
};

// The CBOM's word for a status (korvanel:quantum-status): "quantum-vulnerable",
// "quantum-resistant", "needs-review".
std::string_view quantumStatusText(QuantumStatus s);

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
// "oid:<dotted>" and the identifier kept. An RSA or RSA-PSS key whose
// modulus size is known (modulusBits above 0) is named and levelled by it:
// "RSA-2048", "RSASSA-PSS-2048".
AlgorithmInfo classifyKeyOid(std::string_view dottedOid, unsigned modulusBits = 0);

// A TLS key exchange that was not recorded: the evidence holds no group,
// and a TLS 1.3 suite names none. Named "key-exchange:unknown", primitive
// "unknown", no level: it needs review and is never counted as safe.
AlgorithmInfo unknownKeyExchange();

// An algorithm as an input describes it, classified by the table alone:
// only its name, its dotted object identifier and its parameter set (an RSA
// key's size) are read, never the levels or status the input claims, so
// that the same algorithm gets the same description whatever wrote the
// input. The name decides when the table holds it and agrees with the
// identifier; otherwise the identifier does; a description with neither in
// the table is the unknown algorithm.
AlgorithmInfo classifyStated(std::string_view name, std::string_view dottedOid,
                             std::string_view parameterSet);

// A TLS key-exchange group by its IANA name ("X25519MLKEM768", "x25519",
// "secp256r1", "secp384r1", "secp521r1"); unknown ones as for keys.
AlgorithmInfo classifyGroup(std::string_view ianaGroupName);

// A TLS cipher suite: its IANA name, its two identifier bytes and the
// algorithms it names, in the order key exchange, cipher, hash or MAC, and
// for an ECDHE_RSA or ECDHE_ECDSA suite the algorithm that authenticates
// the server (RSA-PKCS1-1.5, ECDSA).
struct SuiteInfo {
  std::string Name;
  uint16_t Id = 0;
  std::vector<AlgorithmInfo> Algorithms;
};

// The suites the agent can negotiate, by IANA name; nullopt for others.
std::optional<SuiteInfo> classifySuite(std::string_view ianaName);

// The algorithms an algorithm is made of, as the table classifies them: a
// hybrid key exchange's two halves (X25519MLKEM768: ML-KEM-768 and
// x25519), a signature algorithm's hash (RSA-PKCS1-1.5-SHA-1: SHA-1).
// Empty for the others. The CBOM lists each part and has the whole depend
// on it.
std::vector<AlgorithmInfo> algorithmParts(const AlgorithmInfo& info);

// Every row of the table as its lookup gives it, for checks that what the
// writers write the readers take back unchanged.
std::vector<AlgorithmInfo> tableAlgorithms();

// "0xC0", "0x2F" for 0xC02F, as a cipher suite's identifiers.
std::vector<std::string> suiteIdentifiers(uint16_t id);

}  // namespace cbom
