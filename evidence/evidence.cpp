#include "evidence/evidence.h"

#include <initializer_list>
#include <utility>

#include "evidence/json.h"
#include "platform/file.h"

namespace evidence {
namespace {

void appendMember(std::string* out, const char* key, std::string_view value) {
  out->push_back('"');
  *out += key;
  *out += "\":";
  appendJsonString(out, value);
}

// "key":"value" members in the order given, separated by commas.
void appendMembers(std::string* out,
                   std::initializer_list<std::pair<const char*, std::string_view>> members) {
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out->push_back(',');
    first = false;
    appendMember(out, key, value);
  }
}

void appendAsset(std::string* out, const inventory::Asset& a) {
  out->push_back('{');
  appendMembers(out, {{"service", a.Service},
                      {"protocol", a.Protocol},
                      {"suite", a.Suite},
                      {"algorithm", a.Algorithm},
                      {"source", a.Source},
                      {"fingerprint", a.Fingerprint},
                      {"evidence", a.Evidence}});
  out->push_back('}');
}

}  // namespace

std::string encodeJson(const Output& output) {
  std::string out = "{";
  appendMembers(&out, {{"tool", output.Tool},
                       {"version", output.Version},
                       {"scannedAt", output.ScannedAt},
                       {"platform", output.Platform}});
  out += ",\"assets\":";
  if (!output.Assets) {
    out += "null";
  } else {
    out.push_back('[');
    for (size_t i = 0; i < output.Assets->size(); ++i) {
      if (i > 0) out.push_back(',');
      appendAsset(&out, (*output.Assets)[i]);
    }
    out.push_back(']');
  }
  if (output.Warnings && !output.Warnings->empty()) {
    out += ",\"warnings\":";
    appendJsonStringArray(&out, *output.Warnings);
  }
  out += "}\n";
  return out;
}

void writeCsv(BufferedWriter* w, const AssetList& assets) {
  writeCsvRow(w,
              {"service", "protocol", "suite", "algorithm", "source", "fingerprint", "evidence"});
  if (!assets) return;
  for (const inventory::Asset& a : *assets) {
    writeCsvRow(w,
                {a.Service, a.Protocol, a.Suite, a.Algorithm, a.Source, a.Fingerprint, a.Evidence});
  }
}

bool save(const std::string& path, const std::string& format, const Output& output,
          std::string* err, const WrittenFn& written) {
  // The file closes itself on every way out.
  platform::File file;
  if (!platform::createExclusive(path, &file, err)) return false;

  Sink sink = [&](std::string_view data, std::string* writeErr) {
    std::string message;
    size_t n = platform::writeFile(file, data, &message);
    if (written) written(data.substr(0, n));
    if (n < data.size()) *writeErr = "write " + path + ": " + message;
    return n;
  };

  if (format == "csv") {
    BufferedWriter w;
    w.sink = sink;
    writeCsv(&w, output.Assets);
    return flush(&w, err);
  }

  std::string doc = encodeJson(output);
  return sink(doc, err) == doc.size();
}

}  // namespace evidence
