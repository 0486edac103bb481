/*
 * Collects one run's records and warnings in a RunInventory: add passes each record through the
 * seen set before storing it, and sortAssets reorders what was stored. Both lists are created on
 * first use, just before an entry is appended.
 */
#include "inventory/inventory.h"

#include <algorithm>

namespace inventory {

std::string assetKey(const Asset& asset) {
  std::string key;
  key.reserve(asset.Service.size() + asset.Protocol.size() + asset.Suite.size() +
              asset.Algorithm.size() + asset.Fingerprint.size() + 4);
  key += asset.Service;
  key += '|';
  key += asset.Protocol;
  key += '|';
  key += asset.Suite;
  key += '|';
  key += asset.Algorithm;
  key += '|';
  key += asset.Fingerprint;
  return key;
}

void add(RunInventory& inv, Asset asset) {
  if (asset.Algorithm.empty()) return;
  // The key is built before the move below takes the strings, and insert looks up and registers it
  // in one step.
  if (!inv.seen.insert(assetKey(asset)).second) return;
  if (!inv.assets) inv.assets.emplace();
  inv.assets->push_back(std::move(asset));
}

void warn(RunInventory& inv, std::string text) {
  if (!inv.warnings) inv.warnings.emplace();
  inv.warnings->push_back(std::move(text));
}

namespace {

std::string sortKey(const Asset& a) { return a.Service + "|" + a.Algorithm + "|" + a.Fingerprint; }

}  // namespace

void sortAssets(RunInventory& inv) {
  if (!inv.assets) return;
  // std::string compares with char_traits<char>::compare, which is memcmp
  // order: unsigned bytes, a prefix before its extensions.
  std::vector<std::pair<std::string, Asset>> keyed;
  keyed.reserve(inv.assets->size());
  // std::move is only a cast here, so sortKey reads the record intact whichever argument is
  // evaluated first.
  for (auto& a : *inv.assets) keyed.emplace_back(sortKey(a), std::move(a));
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  inv.assets->clear();
  for (auto& [key, a] : keyed) inv.assets->push_back(std::move(a));
}

}  // namespace inventory
