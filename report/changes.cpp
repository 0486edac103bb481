#include "report/changes.h"

#include <algorithm>
#include <map>
#include <set>

#include "cbom/classify.h"
#include "evidence/csv.h"

namespace report {
namespace {

// The CBOM's words for a status.
std::string statusWord(cbom::QuantumStatus s) { return std::string(cbom::quantumStatusText(s)); }

struct View {
  std::set<std::string> Machines;
  // (machine, fingerprint) -> subject, status
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> Certs;
  // (machine, target, version and suite) -> status
  std::map<std::tuple<std::string, std::string, std::string>, std::string> Endpoints;
  // (machine, target) -> the statuses of its endpoints, joined
  std::map<std::pair<std::string, std::string>, std::set<std::string>> Targets;
};

View viewOf(const cbom::Inventory& inv) {
  View v;
  for (const auto& [name, m] : inv.Machines) v.Machines.insert(name);
  for (const auto& [fp, cert] : inv.Certificates) {
    const std::string status = statusWord(cbom::certificateStatus(inv, cert));
    for (const cbom::Occurrence& o : cert.Occurrences) {
      v.Certs[{inv.Texts[o.Machine], fp}] = {cert.Subject, status};
    }
  }
  for (const auto& [key, e] : inv.Endpoints) {
    const std::string status = statusWord(cbom::endpointStatus(e));
    std::string name = "TLS " + e.Version + " " + e.Suite;
    if (e.Negotiation > 0) name += " #" + std::to_string(e.Negotiation + 1);
    v.Endpoints[{e.Machine, e.Target, name}] = status;
    v.Targets[{e.Machine, e.Target}].insert(status);
  }
  return v;
}

std::string joined(const std::set<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::vector<Change> fleetChanges(const cbom::Inventory& before, const cbom::Inventory& after) {
  const View b = viewOf(before), a = viewOf(after);
  std::vector<Change> out;
  for (const std::string& m : a.Machines) {
    if (!b.Machines.contains(m)) out.push_back({m, "appeared", "machine", "", "", "", ""});
  }
  for (const std::string& m : b.Machines) {
    if (!a.Machines.contains(m)) out.push_back({m, "gone", "machine", "", "", "", ""});
  }
  for (const auto& [key, was] : b.Certs) {
    auto it = a.Certs.find(key);
    if (it == a.Certs.end()) {
      out.push_back({key.first, "gone", "certificate", key.second, was.first, was.second, ""});
    } else if (it->second.second != was.second) {
      out.push_back({key.first, "status-changed", "certificate", key.second, was.first, was.second,
                     it->second.second});
    }
  }
  for (const auto& [key, now] : a.Certs) {
    if (!b.Certs.contains(key)) {
      out.push_back({key.first, "appeared", "certificate", key.second, now.first, "", now.second});
    }
  }
  for (const auto& [key, was] : b.Endpoints) {
    if (!a.Endpoints.contains(key)) {
      out.push_back(
          {std::get<0>(key), "gone", "endpoint", std::get<1>(key), std::get<2>(key), was, ""});
    }
  }
  for (const auto& [key, now] : a.Endpoints) {
    if (!b.Endpoints.contains(key)) {
      out.push_back(
          {std::get<0>(key), "appeared", "endpoint", std::get<1>(key), std::get<2>(key), "", now});
    }
  }
  // A target reached both times whose key exchange moved (an endpoint
  // whose group became a post-quantum hybrid, say).
  for (const auto& [key, was] : b.Targets) {
    auto it = a.Targets.find(key);
    if (it != a.Targets.end() && it->second != was) {
      out.push_back({key.first, "status-changed", "endpoint", key.second, "", joined(was),
                     joined(it->second)});
    }
  }
  std::sort(out.begin(), out.end(), [](const Change& x, const Change& y) {
    return std::tie(x.Machine, x.Kind, x.Asset, x.Name, x.What, x.Before, x.After) <
           std::tie(y.Machine, y.Kind, y.Asset, y.Name, y.What, y.Before, y.After);
  });
  return out;
}

std::string changesCsv(const std::vector<Change>& changes) {
  std::string text;
  evidence::BufferedWriter w;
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
