// The warnings the collectors write into a run's evidence: each a fixed
// prefix followed by a detail (an error text, a target), or a fixed
// sentence. The collectors build their warnings from these texts and
// korvanel-report reads them back by the same texts, so the two never
// drift apart.
#pragma once

#include <string_view>

namespace inventory {

// The Windows certificate store collector: the listing program could not
// be run, failed, ran too long or printed too much; then the error text.
inline constexpr std::string_view kStoreReadFailed = "Windows certificate store read failed: ";

// The certificate directory collector: a walk that ended in an error, then
// the error text; and the 500-file limit.
inline constexpr std::string_view kDirectoryRead = "Certificate directory read: ";
inline constexpr std::string_view kDirectoryLimit =
    "Certificate directory limit reached; inspect remaining files separately";

// The TLS endpoint collector: the targets file could not be opened or read
// to its end (then the error text), the 100-endpoint limit, lines that name
// no endpoint, a failed probe ("<target> (<error>)") and an endpoint that
// sent no certificate (then the target).
inline constexpr std::string_view kTargetsFile = "Targets file: ";
inline constexpr std::string_view kTargetsRead = "Targets read error: ";
inline constexpr std::string_view kEndpointLimit =
    "Maximum 100 explicitly authorized endpoints per run";
inline constexpr std::string_view kInvalidHostPort = "Invalid host:port line (skipped)";
inline constexpr std::string_view kInvalidPort = "Invalid port (skipped)";
inline constexpr std::string_view kEndpointUnavailable = "TLS endpoint unavailable: ";
inline constexpr std::string_view kNoPeerCertificate = "No peer certificate: ";

}  // namespace inventory
