// The fixed texts of the evidence records and the bounds of their variable
// parts: what the collectors write and what korvanel-report reads back, in
// one place, so that a reader never accepts what no writer can produce.
#pragma once

#include <cstddef>
#include <string_view>

namespace inventory {

// Sources, and the services of the certificates of stores and directories.
inline constexpr std::string_view kStoreSource = "Windows Certificate Store";
inline constexpr std::string_view kDirectorySource = "Selected certificate directory";
inline constexpr std::string_view kTlsSource = "Authorized TLS target";
// A directory record's service: kDirectorySource, this, and the file name.
inline constexpr std::string_view kServiceNameSeparator = ": ";
// After the target in the service of the certificates past a chain's first.
inline constexpr std::string_view kChainDepth = " chain-depth-";

// The source a certificate record's service implies: the store's for the
// store's service, the directory's for a directory's service, the TLS
// targets' for anything else (a target, with its chain depth).
constexpr std::string_view impliedSource(std::string_view service) {
  if (service == kStoreSource) return kStoreSource;
  if (service.starts_with(kDirectorySource) &&
      service.substr(kDirectorySource.size()).starts_with(kServiceNameSeparator)) {
    return kDirectorySource;
  }
  return kTlsSource;
}

// Protocol and suite of a certificate read from a file or a store.
inline constexpr std::string_view kCertificateProtocol = "X.509 certificate";
inline constexpr std::string_view kNoSuite = "Not applicable";

// A certificate's evidence: prefix, subject name, date piece, YYYY-MM-DD,
// suffix.
inline constexpr std::string_view kCertEvidencePrefix = "public-certificate; subject=";
inline constexpr std::string_view kCertEvidenceDate = "; not-after=";
inline constexpr std::string_view kCertEvidenceSuffix = "; trust=not-verified";
// A TLS endpoint record's evidence.
inline constexpr std::string_view kEndpointEvidence =
    "observed-negotiated-cipher; trust=not-verified; active-probe=explicitly-authorized";

// Bounds, in the bytes the collectors hold before any writer sees them.
// A subject name is cut to this many bytes.
inline constexpr size_t kMaxSubjectBytes = 140;
// A target is one trimmed line of the targets file, which holds at most
// this many bytes before its line feed.
inline constexpr size_t kMaxTargetBytes = 65535;
// A file name: 255 bytes on POSIX, 255 UTF-16 units on Windows, which are
// at most three bytes of UTF-8 each (a pair of surrogates is four).
inline constexpr size_t kMaxFileNameBytes = 255 * 3;
// The TLS client takes a Certificate message of at most 256 KiB, so a
// chain position (each certificate takes at least three bytes of length)
// has at most this many digits.
inline constexpr size_t kMaxChainDepthDigits = 5;

}  // namespace inventory
