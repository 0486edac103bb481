// Certificate files and store entries: arbitrary bytes through the PEM
// reader and the certificate blob decoder, each input into a fresh
// inventory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "certs/blob.h"
#include "certs/pem.h"
#include "inventory/inventory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  // Decoded content can never be longer than the text it came from.
  size_t decoded = 0;
  for (const certs::PemBlock& block : certs::readPemBlocks(in)) decoded += block.data.size();
  if (decoded > size) __builtin_trap();

  inventory::RunInventory inv;
  int count = certs::parsePublicCerts(inv, in, "fuzz", "fuzz");
  size_t stored = inv.assets ? inv.assets->size() : 0;
  if (count < 0 || stored > static_cast<size_t>(count)) __builtin_trap();
  if (inv.assets)
    for (const auto& a : *inv.assets)
      if (a.Algorithm.empty() || a.Fingerprint.size() != 64) __builtin_trap();
  return 0;
}
