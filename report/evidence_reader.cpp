#include "report/evidence_reader.h"

#include <simdjson.h>

#include <array>
#include <utility>

#include "inventory/utc_time.h"
#include "text/text.h"

namespace report {

struct ReaderState {
  simdjson::ondemand::parser parser;
};

Reader::Reader() : state(std::make_unique<ReaderState>()) {}
Reader::~Reader() = default;

namespace {

constexpr std::string_view kTool = "Korvanel Local Agent";
constexpr std::string_view kCsvHeader =
    "service,protocol,suite,algorithm,source,fingerprint,evidence\n";
constexpr std::string_view kCertEvidencePrefix = "public-certificate; subject=";
constexpr std::string_view kCertEvidenceDate = "; not-after=";
constexpr std::string_view kCertEvidenceSuffix = "; trust=not-verified";
constexpr std::string_view kEndpointEvidence =
    "observed-negotiated-cipher; trust=not-verified; active-probe=explicitly-authorized";
constexpr std::string_view kTlsSource = "Authorized TLS target";
constexpr std::array<std::string_view, 7> kFieldNames = {
    "service", "protocol", "suite", "algorithm", "source", "fingerprint", "evidence"};

using text::sameBytes;

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && sameBytes(s.substr(0, prefix.size()), prefix);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && sameBytes(s.substr(s.size() - suffix.size()), suffix);
}

// YYYY-MM-DD, a day of the calendar.
bool isDate(std::string_view s) { return inventory::parseUtcDate(s, nullptr); }

// YYYY-MM-DDTHH:MM:SSZ, as the agent stamps its runs.
bool isTimestamp(std::string_view s) { return inventory::parseRfc3339(s, nullptr); }

bool isFingerprint(std::string_view s) {
  if (s.size() != 64) return false;
  // Without a branch per byte: this runs once per certificate record.
  unsigned bad = 0;
  for (unsigned char c : s) bad |= !((unsigned(c - '0') < 10u) | (unsigned(c - 'a') < 6u));
  return bad == 0;
}

bool isSource(std::string_view s) {
  return sameBytes(s, "Windows Certificate Store") ||
         sameBytes(s, "Selected certificate directory") || sameBytes(s, kTlsSource);
}

bool isTlsProtocol(std::string_view s) {
  return sameBytes(s, "TLS 1.0") || sameBytes(s, "TLS 1.1") || sameBytes(s, "TLS 1.2") ||
         sameBytes(s, "TLS 1.3") || sameBytes(s, "TLS unknown");
}

std::string at(size_t offset) { return "byte " + std::to_string(offset) + ": "; }

// The offset of the first byte that is not part of valid UTF-8.
size_t firstInvalidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = 0;
    char32_t cp = text::decodeRune(s.substr(i), &n);
    if (cp == text::kReplacementChar && n == 1) return i;
    i += n;
  }
  return s.size();
}

// Where a JSON text that the parser refused before reading any value goes
// wrong: the first invalid UTF-8 byte, or the first control byte (which
// JSON allows only escaped, and only inside strings).
size_t firstBadJsonByte(std::string_view s) {
  size_t bad = firstInvalidUtf8(s);
  for (size_t i = 0; i < bad; ++i) {
    if (static_cast<unsigned char>(s[i]) < 0x20 && s[i] != '\n' && s[i] != '\r' && s[i] != '\t') {
      return i;
    }
  }
  return bad;
}

struct JsonReader {
  std::string_view data;
  simdjson::ondemand::document& doc;
  std::string* err;

  size_t where() {
    const char* p = nullptr;
    if (doc.current_location().get(p) || p == nullptr) return data.size();
    return static_cast<size_t>(p - data.data());
  }

  // Where a field's key begins: its opening quote.
  size_t keyOffset(simdjson::ondemand::field& f) {
    return static_cast<size_t>(f.key().raw() - 1 - data.data());
  }

  bool fail(size_t offset, std::string what) {
    *err = at(offset) + what;
    return false;
  }

  bool failJson(size_t offset, simdjson::error_code e) {
    return fail(offset, std::string("not valid JSON: ") + simdjson::error_message(e));
  }

  // The next member of an object whose keys come in a fixed order: the
  // n-th, which must be names[n]. prefix() names the place in a message
  // (built only for one); tooMany is the fault of a key past the last name.
  template <typename FieldResult, size_t N, typename Prefix>
  bool keyInOrder(FieldResult&& fr, const std::array<std::string_view, N>& names, size_t n,
                  Prefix prefix, std::string_view tooMany, simdjson::ondemand::field* f) {
    size_t keyAt = where();
    if (auto e = std::forward<FieldResult>(fr).get(*f)) return failJson(keyAt, e);
    keyAt = keyOffset(*f);
    std::string_view key;
    if (auto e = f->unescaped_key().get(key)) return failJson(keyAt, e);
    if (n >= N) return fail(keyAt, prefix() + std::string(tooMany));
    if (!sameBytes(key, names[n])) {
      return fail(keyAt, prefix() + "expected key \"" + std::string(names[n]) + "\"");
    }
    return true;
  }

  bool string(simdjson::ondemand::value& v, std::string_view name, std::string_view* out) {
    size_t offset = where();
    simdjson::ondemand::json_type type;
    if (auto e = v.type().get(type)) return failJson(offset, e);
    if (type != simdjson::ondemand::json_type::string) {
      std::string message = "\"";
      message.append(name).append("\" is not a string");
      return fail(offset, message);
    }
    if (auto e = v.get_string().get(*out)) return failJson(offset, e);
    return true;
  }

  bool record(simdjson::ondemand::value& v, size_t index, Document* out) {
    size_t offset = where();
    // Built only for a message: this runs once per record.
    auto placeText = [index] { return "assets[" + std::to_string(index) + "]: "; };
    simdjson::ondemand::object obj;
    if (v.get_object().get(obj)) return fail(offset, placeText() + "not an object");
    Record r;
    std::array<std::string_view*, 7> fields = {&r.Service, &r.Protocol,    &r.Suite,   &r.Algorithm,
                                               &r.Source,  &r.Fingerprint, &r.Evidence};
    size_t n = 0;
    for (auto fr : obj) {
      simdjson::ondemand::field f;
      if (!keyInOrder(std::move(fr), kFieldNames, n, placeText, "more than seven keys", &f)) {
        return false;
      }
      if (!string(f.value(), kFieldNames[n], fields[n])) {
        err->insert(err->find(": ") + 2, placeText());
        return false;
      }
      ++n;
    }
    if (n < fields.size()) {
      return fail(offset, placeText() + "missing key \"" + std::string(kFieldNames[n]) + "\"");
    }
    if (std::string fault = checkRecord(&r); !fault.empty()) {
      return fail(offset, placeText() + fault);
    }
    out->Records.push_back(r);
    return true;
  }

  bool assets(simdjson::ondemand::value& v, Document* out) {
    size_t offset = where();
    bool isNull = false;
    if (v.is_null().get(isNull) == simdjson::SUCCESS && isNull) return true;
    simdjson::ondemand::array arr;
    if (v.get_array().get(arr)) return fail(offset, "\"assets\" is neither an array nor null");
    size_t index = 0;
    for (auto er : arr) {
      simdjson::ondemand::value element;
      size_t elementAt = where();
      if (auto e = std::move(er).get(element)) return failJson(elementAt, e);
      if (!record(element, index++, out)) return false;
    }
    return true;
  }

  bool warnings(simdjson::ondemand::value& v) {
    size_t offset = where();
    simdjson::ondemand::array arr;
    if (v.get_array().get(arr)) return fail(offset, "\"warnings\" is not an array");
    for (auto er : arr) {
      simdjson::ondemand::value element;
      size_t elementAt = where();
      if (auto e = std::move(er).get(element)) return failJson(elementAt, e);
      std::string_view s;
      if (!string(element, "warnings", &s)) return false;
    }
    return true;
  }

  bool top(Document* out) {
    static constexpr std::array<std::string_view, 6> kKeys = {"tool",     "version", "scannedAt",
                                                              "platform", "assets",  "warnings"};
    simdjson::ondemand::object obj;
    if (auto e = doc.get_object().get(obj)) return failJson(where(), e);
    size_t n = 0;
    for (auto fr : obj) {
      simdjson::ondemand::field f;
      auto noPlace = [] { return std::string(); };
      if (!keyInOrder(std::move(fr), kKeys, n, noPlace, "a key after \"warnings\"", &f)) {
        return false;
      }
      simdjson::ondemand::value& v = f.value();
      std::string_view s;
      size_t valueAt = where();
      switch (n) {
        case 0:
          if (!string(v, kKeys[n], &s)) return false;
          if (s != kTool) return fail(valueAt, "not the evidence of Korvanel Local Agent");
          break;
        case 1:
          if (!string(v, kKeys[n], &s)) return false;
          break;
        case 2:
          if (!string(v, kKeys[n], &s)) return false;
          if (!isTimestamp(s)) return fail(valueAt, "\"scannedAt\" is not YYYY-MM-DDTHH:MM:SSZ");
          out->ScannedAt = s;
          break;
        case 3:
          if (!string(v, kKeys[n], &s)) return false;
          out->Platform = s;
          break;
        case 4:
          if (!assets(v, out)) return false;
          break;
        case 5:
          if (!warnings(v)) return false;
          break;
      }
      ++n;
    }
    if (n < 5) return fail(0, "missing key \"" + std::string(kKeys[n]) + "\"");
    const char* rest = nullptr;
    if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) {
      return fail(where(), "data after the JSON document");
    }
    return true;
  }
};

bool readJson(ReaderState* st, std::string_view data, size_t paddedSize, Document* out,
              std::string* err) {
  simdjson::ondemand::document doc;
  auto e = st->parser.iterate(data.data(), data.size(), paddedSize).get(doc);
  if (e) {
    size_t bad = firstBadJsonByte(data);
    if (e == simdjson::UTF8_ERROR) {
      *err = at(firstInvalidUtf8(data)) + "not UTF-8";
    } else {
      *err = at(bad) + "not valid JSON: " + simdjson::error_message(e);
    }
    return false;
  }
  JsonReader reader{data, doc, err};
  return reader.top(out);
}

std::string line(size_t n) { return "line " + std::to_string(n) + ": "; }

// Replaces each byte that is not part of valid UTF-8 with U+FFFD, as the
// agent's JSON writer does, so that the CSV and the JSON of one run read
// alike.
std::string replaceInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    size_t n = 0;
    char32_t cp = text::decodeRune(s.substr(i), &n);
    if (cp == text::kReplacementChar && n == 1) {
      text::appendUtf8(&out, text::kReplacementChar);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string checkRecord(Record* r) {
  if (r->Algorithm.empty()) return "algorithm is empty";
  if (!isSource(r->Source)) return "source is not one the agent writes";
  if (r->Fingerprint.empty()) {
    if (!isTlsProtocol(r->Protocol)) return "protocol of an endpoint record is not a TLS version";
    if (!sameBytes(r->Source, kTlsSource)) return "endpoint record without the TLS source";
    if (r->Service.empty()) return "endpoint record without a target";
    if (r->Suite.empty() || !sameBytes(r->Algorithm, r->Suite)) {
      return "endpoint record whose algorithm is not its suite";
    }
    if (!sameBytes(r->Evidence, kEndpointEvidence))
      return "evidence text is not that of an endpoint";
    return "";
  }
  if (!isFingerprint(r->Fingerprint)) return "fingerprint is not 64 lower-case hex digits";
  if (sameBytes(r->Protocol, "X.509 certificate")) {
    if (!sameBytes(r->Suite, "Not applicable")) {
      return "suite of a certificate record is not Not applicable";
    }
    if (sameBytes(r->Source, kTlsSource)) {
      return "certificate record of a file or store with the TLS source";
    }
  } else if (isTlsProtocol(r->Protocol)) {
    if (!sameBytes(r->Source, kTlsSource)) return "TLS certificate record without the TLS source";
    if (r->Suite.empty()) return "TLS certificate record without a suite";
  } else {
    return "protocol is not one the agent writes";
  }
  std::string_view ev = r->Evidence;
  size_t tail = kCertEvidenceDate.size() + 10 + kCertEvidenceSuffix.size();
  if (!startsWith(ev, kCertEvidencePrefix) || ev.size() < kCertEvidencePrefix.size() + tail ||
      !endsWith(ev, kCertEvidenceSuffix) ||
      !sameBytes(ev.substr(ev.size() - tail, kCertEvidenceDate.size()), kCertEvidenceDate)) {
    return "evidence text is not that of a certificate";
  }
  std::string_view date = ev.substr(ev.size() - tail + kCertEvidenceDate.size(), 10);
  if (!isDate(date)) return "not-after in the evidence text is not YYYY-MM-DD";
  r->Subject = ev.substr(kCertEvidencePrefix.size(), ev.size() - kCertEvidencePrefix.size() - tail);
  r->NotAfterDate = date;
  return "";
}

bool readEvidenceCsv(std::string_view data, Document* doc, std::string* err) {
  doc->Csv = true;
  if (!data.starts_with(kCsvHeader)) {
    *err = line(1) + "not the agent's CSV header";
    return false;
  }
  size_t pos = kCsvHeader.size();
  size_t lineNo = 2;
  auto fail = [&](size_t at, std::string what) {
    *err = line(at) + what;
    return false;
  };
  while (pos < data.size()) {
    size_t rowLine = lineNo;
    Record r;
    std::array<std::string_view*, 7> fields = {&r.Service, &r.Protocol,    &r.Suite,   &r.Algorithm,
                                               &r.Source,  &r.Fingerprint, &r.Evidence};
    for (size_t f = 0; f < fields.size(); ++f) {
      std::string_view value;
      bool owned = false;
      std::string unquoted;
      if (pos < data.size() && data[pos] == '"') {
        size_t start = ++pos;
        while (true) {
          size_t q = data.find('"', pos);
          if (q == std::string_view::npos) return fail(rowLine, "quoted field not closed");
          for (size_t i = pos; i < q; ++i) lineNo += data[i] == '\n';
          if (q + 1 < data.size() && data[q + 1] == '"') {
            if (!owned)
              unquoted.assign(data.substr(start, q - start));
            else
              unquoted.append(data.substr(pos, q - pos));
            unquoted += '"';
            owned = true;
            pos = q + 2;
            continue;
          }
          if (owned)
            unquoted.append(data.substr(pos, q - pos));
          else
            value = data.substr(start, q - start);
          pos = q + 1;
          break;
        }
      } else {
        size_t end = data.find_first_of(",\n", pos);
        if (end == std::string_view::npos) end = data.size();
        value = data.substr(pos, end - pos);
        if (value.find('"') != std::string_view::npos) {
          return fail(rowLine, "double quote in an unquoted field");
        }
        if (value.find('\r') != std::string_view::npos) {
          return fail(rowLine, "carriage return in an unquoted field");
        }
        pos = end;
      }
      if (owned) value = unquoted;
      if (!text::isValidUtf8(value)) {
        doc->Owned.push_back(replaceInvalid(value));
        value = doc->Owned.back();
      } else if (owned) {
        doc->Owned.push_back(std::move(unquoted));
        value = doc->Owned.back();
      }
      *fields[f] = value;
      if (pos >= data.size()) return fail(rowLine, "row not ended by a line feed");
      char sep = data[pos];
      if (sep != ',' && sep != '\n') return fail(rowLine, "text after a quoted field");
      if (f + 1 < fields.size() && sep == '\n') {
        return fail(rowLine, "row of " + std::to_string(f + 1) + " fields, not 7");
      }
      if (f + 1 == fields.size() && sep == ',') return fail(rowLine, "row of more than 7 fields");
      ++pos;
      if (sep == '\n') ++lineNo;
    }
    if (std::string fault = checkRecord(&r); !fault.empty()) return fail(rowLine, fault);
    doc->Records.push_back(r);
  }
  return true;
}

bool readEvidence(Reader* reader, std::string_view data, size_t paddedSize, Document* doc,
                  std::string* err) {
  // Emptied, not replaced: the record list keeps its room for the next file.
  doc->Csv = false;
  doc->ScannedAt.clear();
  doc->Platform.clear();
  doc->Records.clear();
  doc->Owned.clear();
  if (data.size() > kMaxEvidenceBytes) {
    *err = at(kMaxEvidenceBytes) + "larger than 64 MiB";
    return false;
  }
  if (!data.empty() && data[0] == '{') {
    return readJson(reader->state.get(), data, paddedSize, doc, err);
  }
  if (data.starts_with("service,")) return readEvidenceCsv(data, doc, err);
  *err = at(0) + "not an evidence file: neither the agent's JSON document nor its CSV header";
  return false;
}

}  // namespace report
