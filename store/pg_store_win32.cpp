// The Windows build has no PostgreSQL client: a postgresql:// store is
// refused with that reason.
#include "store/backend.h"

namespace store {
namespace {

bool unsupported(const std::string& address, void**, std::string* err) {
  *err = address + ": PostgreSQL stores are not supported by the Windows build";
  return false;
}

}  // namespace

const Backend kPostgresBackend = {"postgresql", unsupported, nullptr, nullptr, nullptr,
                                  nullptr,      nullptr,     nullptr, nullptr, nullptr,
                                  nullptr,      nullptr,     nullptr, nullptr};

}  // namespace store
