#include "report/evidence_reader.h"

#include <simdjson.h>

#include <array>
#include <utility>

#include "inventory/evidence_text.h"
#include "inventory/tls_names.h"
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
constexpr std::string_view kNotEvidence = "not evidence of Korvanel Local Agent";
constexpr std::string_view kJsonStart = "{\"tool\":";
constexpr std::string_view kCsvHeader =
    "service,protocol,suite,algorithm,source,fingerprint,evidence";
using inventory::kCertEvidenceDate;
using inventory::kCertEvidencePrefix;
using inventory::kCertEvidenceSuffix;
using inventory::kEndpointEvidence;
using inventory::kTlsSource;
constexpr std::array<std::string_view, 7> kFieldNames = {
    "service", "protocol", "suite", "algorithm", "source", "fingerprint", "evidence"};

// The longest suite name a record may carry: the agent writes a registry
// name (the longest it negotiates has 45 bytes) or 0x and four hex digits.
constexpr size_t kMaxSuiteBytes = 64;
// An RSA modulus is at most as long as the largest certificate the agent
// reads (a store listing of 25 MiB): fewer than 10^9 bits.
constexpr size_t kMaxRsaBitsDigits = 9;
// "0.1.0"; other versions of the agent write texts of this kind.
constexpr size_t kMaxVersionBytes = 32;
// "windows/amd64", "linux/arm64": system and architecture.
constexpr size_t kMaxPlatformPartBytes = 16;

using text::sameBytes;

bool isDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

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

bool isTlsProtocol(std::string_view s) {
  for (const inventory::TlsVersion& v : inventory::kTlsVersions)
    if (sameBytes(s, v.Name)) return true;
  return sameBytes(s, inventory::kTlsUnknownVersion);
}

std::string at(size_t offset) { return "byte " + std::to_string(offset) + ": "; }

// The length of a text in the bytes the agent held before writing it: a
// U+FFFD counts as one, since the JSON writer puts one for each byte that
// was not UTF-8 (and the CSV reader does the same).
size_t agentBytes(std::string_view s) {
  size_t n = s.size();
  for (size_t i = s.find('\xef'); i != std::string_view::npos; i = s.find('\xef', i + 1)) {
    if (s.substr(i, 3) == "\xef\xbf\xbd") n -= 2;
  }
  return n;
}

// The key algorithm texts of certificate records: "RSA-<bits>", a named
// curve, or the name or number of the certificate's algorithm code.
bool isKeyAlgorithm(std::string_view s) {
  if (s.starts_with("RSA-")) {
    std::string_view bits = s.substr(4);
    return !bits.empty() && bits.size() <= kMaxRsaBitsDigits && bits[0] != '0' && isDigits(bits);
  }
  for (std::string_view name : {"0", "RSA", "DSA", "ECDSA", "Ed25519", "ECDSA-P-224", "ECDSA-P-256",
                                "ECDSA-P-384", "ECDSA-P-521"}) {
    if (sameBytes(s, name)) return true;
  }
  return false;
}

// A TLS record's service: the target, and for the certificates after the
// first " chain-depth-" and the position (1 and up, without leading zeros).
std::string_view targetOf(std::string_view service, bool endpoint) {
  if (endpoint) return service;
  size_t at = service.rfind(inventory::kChainDepth);
  if (at == std::string_view::npos) return service;
  std::string_view depth = service.substr(at + inventory::kChainDepth.size());
  if (depth.empty() || depth.size() > inventory::kMaxChainDepthDigits || depth[0] == '0' ||
      !isDigits(depth)) {
    return service;
  }
  return service.substr(0, at);
}

// A version text: letters, digits, "." "-" "+".
bool isVersion(std::string_view s) {
  if (s.empty() || s.size() > kMaxVersionBytes) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// "<system>/<architecture>", each lower-case letters, digits and "_".
bool isPlatform(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return false;
  for (std::string_view part : {s.substr(0, slash), s.substr(slash + 1)}) {
    if (part.empty() || part.size() > kMaxPlatformPartBytes) return false;
    for (char c : part) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
    }
  }
  return true;
}

// A text of an input shown in a message: one line of at most 64 bytes,
// printable ASCII, anything else as "?".
std::string shown(std::string_view s) {
  std::string out = "\"";
  for (char c : s.substr(0, 64)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (s.size() > 64) out += "...";
  return out + "\"";
}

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
  size_t base;  // where data begins in the file (after a byte-order mark)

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
    *err = at(base + offset) + what;
    return false;
  }

  bool failJson(size_t offset, simdjson::error_code e, std::string place = {}) {
    return fail(offset, place + "not valid JSON: " + simdjson::error_message(e));
  }

  // No place named before a message.
  static std::string noPlace() { return std::string(); }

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

  // A string value; prefix() names its place in a message.
  template <typename Prefix = decltype(&noPlace)>
  bool string(simdjson::ondemand::value& v, std::string_view name, std::string_view* out,
              Prefix prefix = &noPlace) {
    size_t offset = where();
    simdjson::ondemand::json_type type;
    if (auto e = v.type().get(type)) return failJson(offset, e, prefix());
    if (type != simdjson::ondemand::json_type::string) {
      std::string message = prefix() + "\"";
      message.append(name).append("\" is not a string");
      return fail(offset, message);
    }
    if (auto e = v.get_string().get(*out)) return failJson(offset, e, prefix());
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
      if (!string(f.value(), kFieldNames[n], fields[n], placeText)) return false;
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

  bool warnings(simdjson::ondemand::value& v, Document* out) {
    size_t offset = where();
    simdjson::ondemand::array arr;
    if (v.get_array().get(arr)) return fail(offset, "\"warnings\" is not an array");
    for (auto er : arr) {
      simdjson::ondemand::value element;
      size_t elementAt = where();
      if (auto e = std::move(er).get(element)) return failJson(elementAt, e);
      std::string_view s;
      if (!string(element, "warnings", &s)) return false;
      out->Warnings.push_back(s);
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
      if (!keyInOrder(std::move(fr), kKeys, n, &noPlace, "a key after \"warnings\"", &f)) {
        return false;
      }
      simdjson::ondemand::value& v = f.value();
      std::string_view s;
      size_t valueAt = where();
      switch (n) {
        case 0:
          if (!string(v, kKeys[n], &s)) return false;
          if (s != kTool) {
            *err = std::string(kNotEvidence) + " (\"tool\" is " + shown(s) + ")";
            return false;
          }
          break;
        case 1:
          if (!string(v, kKeys[n], &s)) return false;
          if (!isVersion(s)) return fail(valueAt, "\"version\" is not a version of the agent");
          break;
        case 2:
          if (!string(v, kKeys[n], &s)) return false;
          if (!isTimestamp(s)) return fail(valueAt, "\"scannedAt\" is not YYYY-MM-DDTHH:MM:SSZ");
          out->ScannedAt = s;
          break;
        case 3:
          if (!string(v, kKeys[n], &s)) return false;
          if (!isPlatform(s)) return fail(valueAt, "\"platform\" is not <system>/<architecture>");
          out->Platform = s;
          break;
        case 4:
          if (!assets(v, out)) return false;
          break;
        case 5:
          if (!warnings(v, out)) return false;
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

// Why a JSON text that does not begin as the agent's document is not
// evidence, or "" when it is evidence after all, only out of order (it has
// a "tool" key), so that the reader's own fault stands.
std::string foreignJson(std::string_view data, size_t paddedSize) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (paddedSize < data.size() + simdjson::SIMDJSON_PADDING ||
      parser.parse(data.data(), data.size(), false).get(root) != simdjson::SUCCESS) {
    return std::string(kNotEvidence) + " (not valid JSON)";
  }
  simdjson::dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS) {
    return std::string(kNotEvidence) + " (a JSON " + (root.is_array() ? "array" : "value") +
           ", not an object)";
  }
  simdjson::dom::element tool;
  if (obj.at_key("tool").get(tool) != simdjson::SUCCESS) {
    return std::string(kNotEvidence) + " (no \"tool\" key)";
  }
  return "";
}

bool readJson(ReaderState* st, std::string_view data, size_t paddedSize, size_t base, Document* out,
              std::string* err) {
  // The agent ends its line with a line feed; a Windows tool may have made
  // that CR LF. Nothing else may follow the document.
  std::string_view body = data;
  if (body.ends_with("\r\n")) {
    body.remove_suffix(2);
  } else if (body.ends_with('\n')) {
    body.remove_suffix(1);
  }
  bool claims = body.starts_with(kJsonStart);
  if (!body.ends_with('}')) {
    size_t end = body.find_last_not_of(" \t\r\n");
    if (end != std::string_view::npos && body[end] == '}') {
      *err = at(base + end + 1) + "white space after the JSON document";
      return false;
    }
  }
  simdjson::ondemand::document doc;
  auto e = st->parser.iterate(body.data(), body.size(), paddedSize).get(doc);
  bool ok;
  if (e) {
    size_t bad = firstBadJsonByte(body);
    if (e == simdjson::UTF8_ERROR) {
      *err = at(base + firstInvalidUtf8(body)) + "not UTF-8";
    } else {
      *err = at(base + bad) + "not valid JSON: " + simdjson::error_message(e);
    }
    ok = false;
  } else {
    JsonReader reader{body, doc, err, base};
    ok = reader.top(out);
  }
  if (!ok && !claims) {
    if (std::string cause = foreignJson(data, paddedSize); !cause.empty()) *err = cause;
  }
  return ok;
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

bool fitsAgentBytes(std::string_view s, size_t max) {
  return s.size() <= max || agentBytes(s) <= max;
}

std::string checkService(std::string_view service, std::string_view source, bool endpoint) {
  if (sameBytes(source, kTlsSource)) {
    std::string_view target = targetOf(service, endpoint);
    if (target.empty()) {
      return endpoint ? "endpoint record without a target" : "TLS record without a target";
    }
    if (!fitsAgentBytes(target, inventory::kMaxTargetBytes)) {
      return "target longer than a line of the targets file (" +
             std::to_string(inventory::kMaxTargetBytes) + " bytes)";
    }
  } else if (sameBytes(source, inventory::kStoreSource)) {
    if (!sameBytes(service, inventory::kStoreSource)) {
      return "service of a store record is not Windows Certificate Store";
    }
  } else if (sameBytes(source, inventory::kDirectorySource)) {
    std::string_view name = service;
    if (!startsWith(name, inventory::kDirectorySource) ||
        !sameBytes(name.substr(inventory::kDirectorySource.size(),
                               inventory::kServiceNameSeparator.size()),
                   inventory::kServiceNameSeparator)) {
      return "service of a directory record is not Selected certificate directory: <file name>";
    }
    name.remove_prefix(inventory::kDirectorySource.size() +
                       inventory::kServiceNameSeparator.size());
    if (name.empty()) return "service of a directory record without a file name";
    if (!fitsAgentBytes(name, inventory::kMaxFileNameBytes)) {
      return "file name in the service longer than " +
             std::to_string(inventory::kMaxFileNameBytes) + " bytes";
    }
  } else {
    return "source is not one the agent writes";
  }
  return "";
}

std::string checkDocument(Document* doc) {
  if (doc->Csv) {
    if (!doc->ScannedAt.empty() || !doc->Platform.empty() || !doc->Warnings.empty()) {
      return "CSV evidence with a scan time, a platform or warnings";
    }
  } else {
    if (!isTimestamp(doc->ScannedAt)) return "scannedAt is not YYYY-MM-DDTHH:MM:SSZ";
    if (!isPlatform(doc->Platform)) return "platform is not <system>/<architecture>";
  }
  for (std::string_view w : doc->Warnings) {
    if (!text::isValidUtf8(w)) return "a warning is not UTF-8";
  }
  for (size_t i = 0; i < doc->Records.size(); ++i) {
    Record& r = doc->Records[i];
    const std::string place = "records[" + std::to_string(i) + "]: ";
    for (std::string_view f :
         {r.Service, r.Protocol, r.Suite, r.Algorithm, r.Source, r.Fingerprint, r.Evidence}) {
      if (!text::isValidUtf8(f)) return place + "not UTF-8";
    }
    if (std::string fault = checkRecord(&r); !fault.empty()) return place + fault;
  }
  return "";
}

std::string checkRecord(Record* r) {
  if (r->Algorithm.empty()) return "algorithm is empty";
  bool endpoint = r->Fingerprint.empty();
  if (std::string fault = checkService(r->Service, r->Source, endpoint); !fault.empty()) {
    return fault;
  }
  if (sameBytes(r->Source, kTlsSource) && r->Suite.size() > kMaxSuiteBytes) {
    return "suite longer than " + std::to_string(kMaxSuiteBytes) + " bytes";
  }
  if (endpoint) {
    if (!isTlsProtocol(r->Protocol)) return "protocol of an endpoint record is not a TLS version";
    if (!sameBytes(r->Source, kTlsSource)) return "endpoint record without the TLS source";
    if (r->Suite.empty() || !sameBytes(r->Algorithm, r->Suite)) {
      return "endpoint record whose algorithm is not its suite";
    }
    if (!sameBytes(r->Evidence, kEndpointEvidence))
      return "evidence text is not that of an endpoint";
    return "";
  }
  if (!isFingerprint(r->Fingerprint)) return "fingerprint is not 64 lower-case hex digits";
  if (sameBytes(r->Protocol, inventory::kCertificateProtocol)) {
    if (!sameBytes(r->Suite, inventory::kNoSuite)) {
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
  if (!isKeyAlgorithm(r->Algorithm)) return "algorithm is not a key algorithm the agent names";
  std::string_view ev = r->Evidence;
  size_t tail = kCertEvidenceDate.size() + 10 + kCertEvidenceSuffix.size();
  if (!startsWith(ev, kCertEvidencePrefix) || ev.size() < kCertEvidencePrefix.size() + tail ||
      !endsWith(ev, kCertEvidenceSuffix) ||
      !sameBytes(ev.substr(ev.size() - tail, kCertEvidenceDate.size()), kCertEvidenceDate)) {
    return "evidence text is not that of a certificate";
  }
  std::string_view date = ev.substr(ev.size() - tail + kCertEvidenceDate.size(), 10);
  if (!isDate(date)) return "not-after in the evidence text is not YYYY-MM-DD";
  std::string_view subject =
      ev.substr(kCertEvidencePrefix.size(), ev.size() - kCertEvidencePrefix.size() - tail);
  if (!fitsAgentBytes(subject, inventory::kMaxSubjectBytes)) {
    return "subject longer than the agent's " + std::to_string(inventory::kMaxSubjectBytes) +
           " bytes";
  }
  r->Subject = subject;
  r->NotAfterDate = date;
  return "";
}

namespace {

// Why a text whose first line is not the agent's CSV header is not
// evidence: the first column that differs, or what it is instead.
std::string foreignCsv(std::string_view data) {
  std::string_view first = data.substr(0, data.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (first.find(',') == std::string_view::npos) {
    return std::string(kNotEvidence) + " (neither its JSON document nor its CSV table)";
  }
  if (sameBytes(first, kCsvHeader)) return line(1) + "header row not ended by a line feed";
  std::string_view want = kCsvHeader;
  for (size_t column = 1;; ++column) {
    std::string_view got = first.substr(0, first.find(','));
    std::string_view name = want.substr(0, want.find(','));
    if (!sameBytes(got, name)) {
      return std::string(kNotEvidence) + " (a CSV header other than the agent's: column " +
             std::to_string(column) + " is " + shown(got) + ", not \"" + std::string(name) + "\")";
    }
    bool gotMore = got.size() < first.size(), wantMore = name.size() < want.size();
    if (!gotMore || !wantMore) {
      return std::string(kNotEvidence) +
             " (a CSV header other than the agent's: " + (gotMore ? "more" : "fewer") +
             " than its 7 columns)";
    }
    first.remove_prefix(got.size() + 1);
    want.remove_prefix(name.size() + 1);
  }
}

// The agent's CSV header and its line end: a line feed, or CR LF where a
// Windows tool has rewritten the line ends. 0 when data does not start so.
size_t csvHeaderSize(std::string_view data, bool* crlf) {
  if (!data.starts_with(kCsvHeader)) return 0;
  std::string_view end = data.substr(kCsvHeader.size(), 2);
  *crlf = end == "\r\n";
  if (*crlf) return kCsvHeader.size() + 2;
  return end.starts_with('\n') ? kCsvHeader.size() + 1 : 0;
}

}  // namespace

bool readEvidenceCsv(std::string_view data, Document* doc, std::string* err) {
  doc->Csv = true;
  if (data.starts_with(kBom)) data.remove_prefix(kBom.size());
  bool crlf = false;
  size_t pos = csvHeaderSize(data, &crlf);
  if (pos == 0) {
    *err = foreignCsv(data);
    return false;
  }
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
        // The CR of a CR LF line end is not part of the last field.
        if (crlf && end < data.size() && data[end] == '\n' && end > pos && data[end - 1] == '\r') {
          --end;
        }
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
      if (pos >= data.size()) {
        return fail(rowLine, crlf ? "row not ended by CR LF" : "row not ended by a line feed");
      }
      char sep = data[pos];
      if (crlf && sep == '\r') {
        if (pos + 1 >= data.size() || data[pos + 1] != '\n') {
          return fail(rowLine, "text after a quoted field");
        }
        sep = '\n';
        ++pos;
      } else if (crlf && sep == '\n') {
        return fail(rowLine, "row ended by a line feed alone, where the header ends with CR LF");
      }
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
  doc->Warnings.clear();
  doc->Owned.clear();
  if (data.size() > kMaxEvidenceBytes) {
    *err = at(kMaxEvidenceBytes) + std::string(kTooLarge);
    return false;
  }
  // A byte-order mark, which Windows tools put before UTF-8 text, is passed
  // over; places still count from the start of the file.
  size_t base = data.starts_with(kBom) ? kBom.size() : 0;
  std::string_view body = data.substr(base);
  if (body.empty()) {
    *err = std::string(kNotEvidence) + " (an empty file)";
    return false;
  }
  if (body[0] == '{' || body[0] == '[') {
    return readJson(reader->state.get(), body, paddedSize - base, base, doc, err);
  }
  return readEvidenceCsv(body, doc, err);
}

std::string_view withoutBom(std::string_view data) {
  if (data.starts_with(kBom)) data.remove_prefix(kBom.size());
  return data;
}

}  // namespace report
