#include "evidence/evidence.h"

#include "platform/file.h"
#include "text/json.h"

namespace evidence {
namespace {

void writeAsset(text::JsonWriter* w, const inventory::Asset& a) {
  w->beginObject();
  w->member("service", a.Service);
  w->member("protocol", a.Protocol);
  w->member("suite", a.Suite);
  w->member("algorithm", a.Algorithm);
  w->member("source", a.Source);
  w->member("fingerprint", a.Fingerprint);
  w->member("evidence", a.Evidence);
  w->endObject();
}

}  // namespace

std::string encodeJson(const Output& output) {
  std::string out;
  text::JsonWriter w{&out};
  w.beginObject();
  w.member("tool", output.Tool);
  w.member("version", output.Version);
  w.member("scannedAt", output.ScannedAt);
  w.member("platform", output.Platform);
  w.key("assets");
  if (!output.Assets) {
    w.raw("null");
  } else {
    w.beginArray();
    for (const inventory::Asset& a : *output.Assets) writeAsset(&w, a);
    w.endArray();
  }
  if (output.Warnings && !output.Warnings->empty()) {
    w.key("warnings");
    w.stringArray(*output.Warnings);
  }
  w.endObject();
  out += '\n';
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
