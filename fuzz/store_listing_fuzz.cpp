// Windows certificate store listings: arbitrary bytes as the program's
// output, split into lines, trimmed, Base64-decoded and parsed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "collectors/system_store.h"
#include "inventory/inventory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  inventory::RunInventory inv;
  collectors::addStoreListing(inv, in);
  // Lines are never reported, and each stored record needs a line of at
  // least 60 bytes.
  if (inv.warnings) __builtin_trap();
  size_t stored = inv.assets ? inv.assets->size() : 0;
  if (stored * 60 > size) __builtin_trap();
  if (inv.assets)
    for (const auto& a : *inv.assets)
      if (a.Service != "Windows Certificate Store" || a.Source != a.Service) __builtin_trap();
  return 0;
}
