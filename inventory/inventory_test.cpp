/*
 * Checks how records and warnings enter a RunInventory and in what order sortAssets leaves them.
 * The tests start from one template record and change only the fields under test, so a difference
 * in the result comes from those fields. Each test uses its own inventory, since the seen set
 * carries over from one add to the next.
 */
#include "inventory/inventory.h"

#include <gtest/gtest.h>

namespace inventory {
namespace {

Asset record(std::string service, std::string algorithm = "RSA-2048") {
  return Asset{std::move(service),
               "X.509 certificate",
               "Not applicable",
               std::move(algorithm),
               "src",
               "ab",
               "ev"};
}

TEST(InventoryTest, StartsAbsentAndStaysAbsentWithoutRecords) {
  RunInventory inv;
  EXPECT_FALSE(inv.assets.has_value());
  EXPECT_FALSE(inv.warnings.has_value());
  add(inv, record("svc", ""));
  EXPECT_FALSE(inv.assets.has_value()) << "empty Algorithm must not create the list";
  // The key must not be registered either, which holds because add tests Algorithm before it
  // touches seen.
  EXPECT_TRUE(inv.seen.empty());
}

TEST(InventoryTest, KeyIgnoresSourceAndEvidenceFirstWins) {
  RunInventory inv;
  Asset first = record("svc");
  Asset second = first;
  second.Source = "other";
  second.Evidence = "other evidence";
  add(inv, first);
  add(inv, second);
  // Offering the first record again shows that its key survived the refused second one.
  add(inv, first);
  // ASSERT rather than EXPECT, so that a wrong size ends the test before the indexing below.
  ASSERT_EQ(inv.assets->size(), 1u);
  EXPECT_EQ((*inv.assets)[0].Source, "src");
  EXPECT_EQ((*inv.assets)[0].Evidence, "ev");
}

TEST(InventoryTest, ProtocolSuiteAndFingerprintArePartOfTheKey) {
  RunInventory inv;
  Asset base = record("svc");
  Asset protocol = base;
  protocol.Protocol = "TLS 1.3";
  Asset suite = base;
  suite.Suite = "TLS_AES_128_GCM_SHA256";
  Asset fingerprint = base;
  fingerprint.Fingerprint = "cd";
  // Each variant differs from base in exactly one key field, so leaving any of them out of
  // assetKey would bring the count below four.
  for (const Asset& a : {base, protocol, suite, fingerprint}) add(inv, a);
  EXPECT_EQ(inv.assets->size(), 4u);
  EXPECT_EQ(inv.seen.size(), 4u);
}

TEST(InventoryTest, KeyJoinsFieldsWithoutEscaping) {
  // "a|X.509 certificate" + "" and "a" + "X.509 certificate|" give one key.
  RunInventory inv;
  Asset x = record("a|X.509 certificate");
  x.Protocol = "";
  Asset y = record("a");
  y.Protocol = "X.509 certificate|";
  EXPECT_EQ(assetKey(x), "a|X.509 certificate||Not applicable|RSA-2048|ab");
  EXPECT_EQ(assetKey(x), assetKey(y));
  add(inv, x);
  add(inv, y);
  EXPECT_EQ(inv.assets->size(), 1u);
}

TEST(InventoryTest, WarningsKeepOrderAndDuplicates) {
  RunInventory inv;
  warn(inv, "b");
  warn(inv, "a");
  warn(inv, "b");
  EXPECT_EQ(*inv.warnings, (std::vector<std::string>{"b", "a", "b"}));
}

TEST(InventoryTest, SortComparesJoinedKeyAsUnsignedBytes) {
  RunInventory inv;
  add(inv, record("a"));
  add(inv, record("ab"));
  add(inv, record("\xc3\xa9"));  // é sorts after every ASCII byte
  // Ties with the first record on Service, so Algorithm decides: "a|E" sorts before "a|R".
  add(inv, record("a", "ECDSA-P-256"));
  // Upper case comes first in byte order: 'B' is 0x42, 'a' is 0x61.
  add(inv, record("B"));
  sortAssets(inv);
  std::vector<std::string> order;
  for (const Asset& a : *inv.assets) order.push_back(a.Service + "/" + a.Algorithm);
  // "ab|" < "a|" because 'b' (0x62) < '|' (0x7c).
  EXPECT_EQ(order, (std::vector<std::string>{"B/RSA-2048", "ab/RSA-2048", "a/ECDSA-P-256",
                                             "a/RSA-2048", "\xc3\xa9/RSA-2048"}));
}

}  // namespace
}  // namespace inventory
