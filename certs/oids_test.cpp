#include "inventory/oids.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <set>
#include <string>

#include "certs/der.h"

namespace certs {
namespace {

// Both forms of every identifier of the table name the same identifier, as
// OpenSSL encodes the dotted text; and the DER reader renders the octets as
// that text, whether its shortcut holds the identifier or not.
TEST(OidTableTest, BothFormsAgree) {
  std::set<std::string_view> names, ders, dotteds;
  for (const inventory::Oid& entry : inventory::kOids) {
    const inventory::Oid* oid = &entry;
    SCOPED_TRACE(std::string(oid->Name));
    EXPECT_TRUE(names.insert(oid->Name).second);
    EXPECT_TRUE(ders.insert(oid->Der).second);
    EXPECT_TRUE(dotteds.insert(oid->Dotted).second);
    ASN1_OBJECT* obj = OBJ_txt2obj(std::string(oid->Dotted).c_str(), 1);
    ASSERT_NE(obj, nullptr);
    const std::string_view encoded(reinterpret_cast<const char*>(OBJ_get0_data(obj)),
                                   OBJ_length(obj));
    EXPECT_EQ(encoded, oid->Der);
    ASN1_OBJECT_free(obj);

    const der::Bytes bytes(reinterpret_cast<const uint8_t*>(oid->Der.data()), oid->Der.size());
    EXPECT_TRUE(der::parseOid(bytes));
    std::string dotted;
    ASSERT_TRUE(der::oidToString(bytes, &dotted));
    EXPECT_EQ(dotted, oid->Dotted);
  }
}

}  // namespace
}  // namespace certs
