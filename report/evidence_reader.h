// Strict readers of the agent's evidence files, JSON and CSV, recognised by
// their content. A file is accepted only when it is exactly what the agent
// writes, each field within the bounds of what the agent can put there,
// apart from what Windows tools do to a copied text file (a byte-order mark
// at the start, CR LF line ends). A file that is not the agent's evidence
// at all is refused with its cause ("not evidence of Korvanel Local Agent
// (no "tool" key)"); anything else is an error that names the place (a byte
// offset in JSON, a line in CSV) and what is wrong there.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace report {

inline constexpr size_t kMaxEvidenceBytes = 64u << 20;  // 64 MiB
// What refuses an input above kMaxEvidenceBytes.
inline constexpr std::string_view kTooLarge = "larger than 64 MiB";

// Bytes the JSON parser may read past the end of the data it is given.
inline constexpr size_t kReadPadding = 64;

// The UTF-8 byte-order mark, which Windows tools put before a text they
// save, and which the readers pass over.
inline constexpr std::string_view kBom = "\xef\xbb\xbf";

// data without a byte-order mark at its start.
std::string_view withoutBom(std::string_view data);

// One record of an evidence file, checked: a certificate record (a
// fingerprint, and Subject and NotAfterDate taken from its evidence text)
// or a TLS endpoint record (no fingerprint, the suite as its algorithm).
struct Record {
  std::string_view Service, Protocol, Suite, Algorithm, Source, Fingerprint, Evidence;
  std::string_view Subject;       // certificate records only
  std::string_view NotAfterDate;  // YYYY-MM-DD, certificate records only
};

struct Document {
  bool Csv = false;
  std::string ScannedAt;  // JSON only
  std::string Platform;   // JSON only
  std::vector<Record> Records;
  // The run's warnings, in order (JSON only: the CSV form has none).
  std::vector<std::string_view> Warnings;
  std::deque<std::string> Owned;  // field texts the records point into
};

// Keeps the JSON parser's buffers from one file to the next. The texts of a
// Document read through it stay valid until its next read.
struct ReaderState;
struct Reader {
  Reader();
  ~Reader();
  std::unique_ptr<ReaderState> state;
};

// Reads one evidence file. data holds the file's bytes followed by at least
// kReadPadding more (their values do not matter), which the JSON parser may
// read; the records point into data or into the reader. On failure returns
// false with *err set to "<place>: <what is wrong>".
[[nodiscard]] bool readEvidence(Reader* reader, std::string_view data, size_t paddedSize,
                                Document* doc, std::string* err);

// The checks every record passes, JSON or CSV; fills Subject and
// NotAfterDate. Returns the fault, or an empty text.
std::string checkRecord(Record* r);

// The checks a whole document passes, whatever it was read from: an
// evidence file, or the rows of an inventory store, which its users may
// edit. Every text is UTF-8; a JSON document has the agent's scan time and
// platform, a CSV one neither and no warnings; and every record passes
// checkRecord, which fills Subject and NotAfterDate. Returns the fault
// ("records[3]: ..." for a record), or an empty text.
std::string checkDocument(Document* doc);

// Whether a text fits max bytes as the agent held it: a U+FFFD counts as
// one, since the agent's writers put one for each byte that was not UTF-8.
bool fitsAgentBytes(std::string_view s, size_t max);

// The service the agent gives a record of a source (a known one), within
// its bounds; endpoint for a TLS endpoint's own record, whose service is
// the target alone. Returns the fault, or an empty text.
std::string checkService(std::string_view service, std::string_view source, bool endpoint);

// The CSV reader alone (data without padding).
[[nodiscard]] bool readEvidenceCsv(std::string_view data, Document* doc, std::string* err);

}  // namespace report
