// The certificate directory collector: the public certificate files of a
// tree the operator names.
#pragma once

#include <string>
#include <string_view>

#include "inventory/inventory.h"

namespace collectors {

// Files larger than this are skipped; a read takes at most one byte more,
// whatever the file holds when it is read (a link's target, a file grown
// since it was opened).
inline constexpr size_t kMaxCertFileSize = 2 * 1024 * 1024;
inline constexpr size_t kCertFileReadCap = kMaxCertFileSize + 1;

// The number of files yielding certificates that one run records.
inline constexpr int kMaxCertFiles = 500;

// Walks root without following links and records the certificates of every
// file named *.pem, *.crt or *.cer (any case) of at most kMaxCertFileSize
// bytes (a regular file as it is opened; a link by its own size, so through
// a link only the read cap applies) that holds no PKCS #8, PKCS #1 or SEC 1 private-key
// block, under the service "Selected certificate directory: <base name>".
// Entries that cannot be examined or read are passed over without a word,
// except the root: a root that cannot be examined or listed (missing, not a
// directory, no permission) gives the warning "Certificate directory
// read: " and the error.
// At most limit files yielding certificates are recorded; reaching it ends
// the walk and leaves a warning.
// The walk reads ahead on a thread of its own while the certificates are
// parsed on the caller's; where no thread can be started, both on the
// caller's.
void scanPEM(inventory::RunInventory& inv, const std::string& root, int limit);

namespace internal {
// scanPEM, reading ahead on a thread of its own only when readAhead is set:
// both ways record the same.
void scanPEM(inventory::RunInventory& inv, const std::string& root, int limit, bool readAhead);
}  // namespace internal

// The final element of a path: trailing "\" and "/" removed, a drive ("C:")
// or network-share ("\\server\share") prefix dropped, what follows the
// last "\" or "/" kept. Either separator counts on every system.
std::string baseName(std::string_view path);

// The lower-cased extension of the path's final element, from its last "."
// on; "" when that element has no ".".
std::string fileExtension(std::string_view path);

// Whether scanPEM reads the file at path by its name: its fileExtension is
// ".pem", ".crt" or ".cer".
bool isCertificateFileName(std::string_view path);

// Whether the bytes contain "-----BEGIN " followed by "PRIVATE KEY",
// "RSA PRIVATE KEY" or "EC PRIVATE KEY", anywhere, case-sensitive.
bool mentionsPrivateKey(std::string_view data);

}  // namespace collectors
