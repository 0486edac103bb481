// The Windows certificate store collector: has Windows PowerShell list the
// certificates of six stores as Base64 lines and records each one.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory.h"

namespace collectors {

// The PowerShell script: lists CurrentUser\My, Root, CA and LocalMachine\My,
// Root, CA, one Base64 line of DER per certificate.
extern const std::string_view kStoreScript;

// The program's arguments: -NoProfile -NonInteractive -Command kStoreScript.
std::vector<std::string> storeArguments();

// Runs "powershell.exe" for at most 40 seconds and records the certificates
// it lists, each with Service and Source "Windows Certificate Store". A
// failed run (not started, non-zero status, killed at the deadline, too
// much output) adds one warning and no records, whatever lines arrived.
void systemStore(inventory::RunInventory& inv);

// The same with another program and deadline.
void systemStore(inventory::RunInventory& inv, const std::string& program,
                 std::chrono::milliseconds limit);

// Records the certificates of a listing: lines split at line feeds, trimmed
// of white space; lines under 60 bytes and lines that are not strict
// Base64 are skipped.
void addStoreListing(inventory::RunInventory& inv, std::string_view listing);

}  // namespace collectors
