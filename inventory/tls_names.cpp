/*
 * Looks up table rows by linear scan, returning the first match. The pointers refer to the
 * constexpr tables themselves, so they stay valid for the whole run and callers must not free
 * them.
 */
#include "inventory/tls_names.h"

namespace inventory {

const TlsVersion* tlsVersionById(uint16_t id) {
  for (const TlsVersion& v : kTlsVersions)
    if (v.Id == id) return &v;
  return nullptr;
}

const TlsSuite* tlsSuiteById(uint16_t id) {
  for (const TlsSuite& s : kTlsSuites)
    if (s.Id == id) return &s;
  return nullptr;
}

const TlsSuite* tlsSuiteByName(std::string_view name) {
  for (const TlsSuite& s : kTlsSuites)
    if (s.Name == name) return &s;
  return nullptr;
}

const TlsGroup* tlsGroupByName(std::string_view name) {
  for (const TlsGroup& g : kTlsGroups)
    if (g.Name == name) return &g;
  return nullptr;
}

}  // namespace inventory
