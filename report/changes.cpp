/*
 * Flattens two inventories into ordered maps keyed by machine and asset, then compares them to
 * list what appeared, went away or moved between tiers. Both sides go through viewOf first, so the
 * comparison works on plain texts and tier words. Certificates are matched by fingerprint on each
 * machine, while endpoint tiers are compared per target as whole sets. The resulting rows are
 * sorted, and changesCsv turns such rows into text.
 */
#include "report/changes.h"

#include <algorithm>
#include <map>
#include <set>

#include "cbom/tier.h"
#include "evidence/csv.h"

namespace report {
namespace {

std::string tierWord(cbom::Tier tier) { return std::string(cbom::tierText(tier).Id); }

struct Target {
  std::set<std::string> Tiers;   // of its endpoints
  std::set<std::string> Groups;  // those known
};

// Keys hold the texts themselves, since an index into one inventory's Texts means nothing in the
// other.
struct View {
  std::set<std::string> Machines;
  // (machine, fingerprint) -> subject, tier
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> Certs;
  // (machine, target, version and suite) -> name with the group, tier
  std::map<std::tuple<std::string, std::string, std::string>, std::pair<std::string, std::string>>
      Endpoints;
  std::map<std::pair<std::string, std::string>, Target> Targets;  // by machine and target
};

View viewOf(const cbom::Inventory& inv) {
  View v;
  for (const auto& [name, m] : inv.Machines) v.Machines.insert(name);
  // Each inventory is judged at its own date, so an unchanged certificate can still move between
  // tiers as time passes.
  const std::string asOf = cbom::asOfDate(inv);
  for (const auto& [fp, cert] : inv.Certificates) {
    const std::string tier = tierWord(cbom::assessCertificate(inv, cert, asOf).Level);
    // Several occurrences of a certificate on one machine fall on the same key and count once.
    for (const cbom::Occurrence& o : cert.Occurrences) {
      v.Certs[{inv.Texts[o.Machine], fp}] = {cert.Subject, tier};
    }
  }
  for (const auto& [key, e] : inv.Endpoints) {
    const std::string tier = tierWord(cbom::assessEndpoint(e).Level);
    std::string name = "TLS " + e.Version + " " + e.Suite;
    // Negotiation counts from zero: a value of 1 gives "#2", which keeps that endpoint's key apart
    // from the first with the same version and suite.
    if (e.Negotiation > 0) name += " #" + std::to_string(e.Negotiation + 1);
    std::string shown = e.Group.empty() ? name : name + " " + e.Group;
    // The key leaves the group out, so a new group alone does not read as one endpoint gone and
    // another appeared.
    v.Endpoints[{e.Machine, e.Target, name}] = {shown, tier};
    Target& t = v.Targets[{e.Machine, e.Target}];
    t.Tiers.insert(tier);
    if (!e.Group.empty()) t.Groups.insert(e.Group);
  }
  return v;
}

// Sets iterate in sorted order, so equal sets give equal texts; an empty set gives "".
std::string joined(const std::set<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// How a target's groups moved, or empty.
std::string groupMove(const std::set<std::string>& before, const std::set<std::string>& after) {
  // {X25519} to {X25519MLKEM768} gives "X25519 became X25519MLKEM768"; with no group known before,
  // the text starts at "became".
  if (before == after || after.empty()) return "";
  return (before.empty() ? "" : joined(before) + " ") + "became " + joined(after);
}

}  // namespace

std::vector<Change> fleetChanges(const cbom::Inventory& before, const cbom::Inventory& after) {
  const View b = viewOf(before), a = viewOf(after);
  std::vector<Change> out;
  // A machine held by one side only also gets a row for each of its certificates and endpoints
  // from the loops below.
  for (const std::string& m : a.Machines) {
    if (!b.Machines.contains(m)) out.push_back({m, kAppeared, "machine", "", "", "", ""});
  }
  for (const std::string& m : b.Machines) {
    if (!a.Machines.contains(m)) out.push_back({m, kGone, "machine", "", "", "", ""});
  }
  for (const auto& [key, was] : b.Certs) {
    auto it = a.Certs.find(key);
    if (it == a.Certs.end()) {
      out.push_back({key.first, kGone, "certificate", key.second, was.first, was.second, ""});
    } else if (it->second.second != was.second) {
      out.push_back({key.first, kTierChanged, "certificate", key.second, was.first, was.second,
                     it->second.second});
    }
  }
  for (const auto& [key, now] : a.Certs) {
    if (!b.Certs.contains(key)) {
      out.push_back({key.first, kAppeared, "certificate", key.second, now.first, "", now.second});
    }
  }
  // No tier is compared here; the loop over Targets does that.
  for (const auto& [key, was] : b.Endpoints) {
    if (!a.Endpoints.contains(key)) {
      out.push_back(
          {std::get<0>(key), kGone, "endpoint", std::get<1>(key), was.first, was.second, ""});
    }
  }
  for (const auto& [key, now] : a.Endpoints) {
    if (!b.Endpoints.contains(key)) {
      out.push_back(
          {std::get<0>(key), kAppeared, "endpoint", std::get<1>(key), now.first, "", now.second});
    }
  }
  // A target reached both times that moved between tiers (an endpoint
  // whose group became a post-quantum hybrid, say).
  for (const auto& [key, was] : b.Targets) {
    auto it = a.Targets.find(key);
    // A group change that leaves the set of tiers equal gives no row.
    if (it != a.Targets.end() && it->second.Tiers != was.Tiers) {
      out.push_back({key.first, kTierChanged, "endpoint", key.second,
                     groupMove(was.Groups, it->second.Groups), joined(was.Tiers),
                     joined(it->second.Tiers)});
    }
  }
  // Comparing all seven fields makes the order independent of the loops above.
  std::sort(out.begin(), out.end(), [](const Change& x, const Change& y) {
    return std::tie(x.Machine, x.Kind, x.Asset, x.Name, x.What, x.Before, x.After) <
           std::tie(y.Machine, y.Kind, y.Asset, y.Name, y.What, y.Before, y.After);
  });
  return out;
}

std::string changesCsv(const std::vector<Change>& changes) {
  std::string text;
  evidence::BufferedWriter w;
  // The writer buffers its output, so text is complete only after the flush below.
  w.sink = [&](std::string_view data, std::string*) {
    text.append(data);
    return data.size();
  };
  evidence::writeCsvRow(&w, {"machine", "change", "kind", "asset", "name", "before", "after"});
  for (const Change& c : changes) {
    evidence::writeCsvRow(&w, {c.Machine, c.What, c.Kind, c.Asset, c.Name, c.Before, c.After});
  }
  // The sink above takes every byte: flushing cannot fail.
  std::string ignored;
  (void)evidence::flush(&w, &ignored);
  return text;
}

}  // namespace report
