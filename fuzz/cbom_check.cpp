#include "cbom_check.h"

#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "inventory/utc_time.h"

namespace fuzzcheck {
namespace {

namespace dom = simdjson::dom;

// Two digits or more at s[at...], or -1.
int64_t number(std::string_view s, size_t at, size_t n) {
  int64_t v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// YYYY-MM-DDTHH:MM:SSZ naming a moment that exists: converted to seconds
// and back, it must come out as the same text. A day past the end of its
// month, hour 24 or second 60 come back as another moment.
bool isRealTime(std::string_view s) {
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z') {
    return false;
  }
  inventory::CivilTime t;
  t.year = number(s, 0, 4);
  int64_t parts[5] = {number(s, 5, 2), number(s, 8, 2), number(s, 11, 2), number(s, 14, 2),
                      number(s, 17, 2)};
  for (int64_t p : parts) {
    if (p < 0) return false;
  }
  if (t.year < 0 || parts[0] < 1 || parts[0] > 12 || parts[1] < 1) return false;
  t.month = static_cast<int>(parts[0]);
  t.day = static_cast<int>(parts[1]);
  t.hour = static_cast<int>(parts[2]);
  t.minute = static_cast<int>(parts[3]);
  t.second = static_cast<int>(parts[4]);
  return inventory::rfc3339(inventory::unixFromCivil(t)) == s;
}

struct Walk {
  std::set<std::string, std::less<>> refs;   // the components' bom-refs
  std::set<std::string, std::less<>> named;  // every reference met

  void name(dom::element e) {
    std::string_view s;
    check(e.get_string().get(s) == simdjson::SUCCESS);
    named.emplace(s);
  }

  // Looks at every member of the document: dates by their key, references
  // by theirs.
  void visit(dom::element e, std::string_view key) {
    dom::object o;
    dom::array a;
    if (e.get_object().get(o) == simdjson::SUCCESS) {
      std::string_view propertyName, value;
      if (o["name"].get(propertyName) == simdjson::SUCCESS &&
          o["value"].get(value) == simdjson::SUCCESS && propertyName.ends_with("scannedAt")) {
        check(isRealTime(value));
      }
      for (auto [k, v] : o) {
        if (k == "timestamp" || k == "notValidBefore" || k == "notValidAfter") {
          std::string_view s;
          check(v.get_string().get(s) == simdjson::SUCCESS && isRealTime(s));
        }
        if (k == "ref") name(v);
        visit(v, k);
      }
    } else if (e.get_array().get(a) == simdjson::SUCCESS) {
      bool refList =
          key == "dependsOn" || key == "provides" || key == "algorithms" || key == "assemblies";
      for (dom::element item : a) {
        // A composition's dependencies are references too; the top-level
        // graph's are objects.
        if (refList || (key == "dependencies" && item.is_string())) name(item);
        visit(item, "");
      }
    }
  }
};

}  // namespace

void fail(const char* file, int line) {
  std::fprintf(stderr, "check failed at %s:%d\n", file, line);
  std::abort();
}

void checkCbom(std::string_view text) {
  check(!text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1);
  // One parser for every call: its buffers are made once.
  static dom::parser parser;
  dom::element root;
  check(parser.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS);
  std::string_view format, version;
  check(root["bomFormat"].get(format) == simdjson::SUCCESS && format == "CycloneDX");
  check(root["specVersion"].get(version) == simdjson::SUCCESS && version == "1.7");
  Walk walk;
  dom::array components, graph;
  check(root["components"].get(components) == simdjson::SUCCESS);
  for (dom::element c : components) {
    std::string_view ref;
    check(c["bom-ref"].get(ref) == simdjson::SUCCESS);
    check(walk.refs.emplace(ref).second);
  }
  walk.visit(root, "");
  for (const std::string& r : walk.named) check(walk.refs.count(r) == 1);
  // Every machine is a device component of its own, one per name; its facts
  // are its properties, none the metadata's; every occurrence names one as
  // its location, and so does every composition.
  std::set<std::string, std::less<>> devices, deviceNames;
  for (dom::element c : components) {
    std::string_view type, ref, name;
    if (c["type"].get(type) != simdjson::SUCCESS || type != "device") continue;
    check(c["bom-ref"].get(ref) == simdjson::SUCCESS && c["name"].get(name) == simdjson::SUCCESS);
    devices.emplace(ref);
    check(deviceNames.emplace(name).second);
  }
  for (dom::element c : components) {
    dom::array occurrences;
    if (c["evidence"]["occurrences"].get(occurrences) != simdjson::SUCCESS) continue;
    for (dom::element o : occurrences) {
      std::string_view location;
      check(o["location"].get(location) == simdjson::SUCCESS && devices.count(location) == 1);
    }
  }
  dom::array metadataProperties;
  if (root["metadata"]["properties"].get(metadataProperties) == simdjson::SUCCESS) {
    for (dom::element p : metadataProperties) {
      std::string_view name;
      check(p["name"].get(name) == simdjson::SUCCESS && !name.starts_with("korvanel:machine"));
    }
  }
  dom::array compositions;
  if (root["compositions"].get(compositions) == simdjson::SUCCESS) {
    for (dom::element c : compositions) {
      dom::array assemblies;
      check(c["assemblies"].get(assemblies) == simdjson::SUCCESS);
      for (dom::element a : assemblies) {
        std::string_view ref;
        check(a.get(ref) == simdjson::SUCCESS && devices.count(ref) == 1);
      }
    }
  }
  // The graph: one entry per component, no other.
  check(root["dependencies"].get(graph) == simdjson::SUCCESS);
  std::set<std::string, std::less<>> inGraph;
  for (dom::element d : graph) {
    std::string_view ref;
    check(d["ref"].get(ref) == simdjson::SUCCESS);
    check(inGraph.emplace(ref).second);
  }
  check(inGraph == walk.refs);
}

}  // namespace fuzzcheck
