// The store's one schema and the statements every engine runs on it. The
// README documents the tables for those who query a store with their own
// tools.
#pragma once

#include <string>
#include <string_view>

namespace store {

// What a store holds in store_info, so that a database that is not one is
// known before anything is written to it.
inline constexpr std::string_view kFormatKey = "format";
inline constexpr std::string_view kFormat = "korvanel-inventory";
inline constexpr std::string_view kVersionKey = "schema_version";

// SQLite's application_id of a store file ("KVN1").
inline constexpr int kSqliteApplicationId = 0x4B564E31;

// The tables and indexes, one statement after another.
extern const char kSchemaSql[];

// The statement of kSchemaSql that begins with start (at the start of a
// line), through its semicolon; empty when there is none.
std::string schemaStatement(std::string_view start);

// The CREATE TABLE statement of one table of kSchemaSql, as there, but
// named as asked; empty for a table kSchemaSql does not have.
std::string tableSql(std::string_view table, std::string_view as);

// Whether the format and schema version a store records are this
// program's; else false with *err: notStore where the format is not ours,
// else the version it is, for the store at address.
bool isCurrentStore(const std::string& address, std::string_view format, const std::string& version,
                    const std::string& notStore, std::string* err);

// The version before this one, which an engine upgrades in place inside a
// transaction when it opens such a store: kSchemaVersion added the
// endpoints' key-exchange group (a new column, part of the endpoint's key),
// the format 'cbom' of a scan, and the tables scan_document and
// record_set_digest.
inline constexpr int kPreviousSchemaVersion = 1;
inline constexpr char kUpgradeVersion[] = "UPDATE store_info SET value = ? WHERE key = ?";

// Statements with ? placeholders, numbered in order.
inline constexpr char kSelectInfo[] = "SELECT value FROM store_info WHERE key = ?";
inline constexpr char kInsertInfo[] = "INSERT INTO store_info(key, value) VALUES (?, ?)";
inline constexpr char kSelectScan[] = "SELECT id FROM scan WHERE sha256 = ?";
inline constexpr char kSelectMachine[] = "SELECT id FROM machine WHERE name = ?";
inline constexpr char kInsertMachine[] = "INSERT INTO machine(name) VALUES (?)";
inline constexpr char kSelectAlgorithm[] = "SELECT id FROM algorithm WHERE name = ?";
inline constexpr char kInsertAlgorithm[] = "INSERT INTO algorithm(name) VALUES (?)";
inline constexpr char kSelectCertificate[] =
    "SELECT id FROM certificate WHERE fingerprint = ? AND algorithm_id = ? AND evidence = ?";
inline constexpr char kInsertCertificate[] =
    "INSERT INTO certificate(fingerprint, algorithm_id, evidence, subject, not_after) "
    "VALUES (?, ?, ?, ?, ?)";
inline constexpr char kSelectEndpoint[] =
    "SELECT id FROM endpoint WHERE target = ? AND protocol = ? AND suite_id = ? AND "
    "key_exchange_group = ?";
inline constexpr char kInsertEndpoint[] =
    "INSERT INTO endpoint(target, protocol, suite_id, key_exchange_group) VALUES (?, ?, ?, ?)";
inline constexpr char kSelectPlace[] =
    "SELECT id FROM place WHERE service = ? AND protocol = ? AND suite = ? AND source = ?";
inline constexpr char kInsertPlace[] =
    "INSERT INTO place(service, protocol, suite, source) VALUES (?, ?, ?, ?)";
inline constexpr char kSelectRecordSet[] = "SELECT id FROM record_set WHERE sha256 = ?";
inline constexpr char kInsertRecordSet[] = "INSERT INTO record_set(sha256, records) VALUES (?, ?)";
inline constexpr char kListScanDigests[] = "SELECT sha256 FROM scan";
inline constexpr char kListRecordSetDigests[] =
    "SELECT sha256, record_set_id FROM record_set_digest";
inline constexpr char kInsertRecordSetDigest[] =
    "INSERT INTO record_set_digest(sha256, record_set_id) VALUES (?, ?) ON CONFLICT DO NOTHING";
inline constexpr char kInsertOccurrence[] =
    "INSERT INTO occurrence(record_set_id, position, certificate_id, place_id, endpoint_id) "
    "VALUES (?, ?, ?, ?, ?)";
inline constexpr char kInsertScan[] =
    "INSERT INTO scan(sha256, machine_id, path, named, format, size, scanned_at, platform, "
    "ingested_at, record_set_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
inline constexpr char kInsertWarning[] =
    "INSERT INTO scan_warning(scan_id, position, text) VALUES (?, ?, ?)";
inline constexpr char kInsertDocument[] =
    "INSERT INTO scan_document(scan_id, content) VALUES (?, ?)";
inline constexpr char kLoadDocument[] = "SELECT content FROM scan_document WHERE scan_id = ?";
inline constexpr char kListScans[] =
    "SELECT scan.id, scan.sha256, machine.name, scan.scanned_at, scan.ingested_at, "
    "scan.record_set_id FROM scan "
    "JOIN machine ON machine.id = scan.machine_id ORDER BY scan.id";
inline constexpr char kListScanDetails[] =
    "SELECT scan.id, scan.sha256, machine.name, scan.path, scan.named, scan.format, scan.size, "
    "scan.scanned_at, scan.platform, scan.ingested_at, scan.record_set_id FROM scan "
    "JOIN machine ON machine.id = scan.machine_id ORDER BY scan.id";
inline constexpr char kListWarnings[] =
    "SELECT scan_id, text FROM scan_warning ORDER BY scan_id, position";
inline constexpr char kLoadScan[] =
    "SELECT scan.sha256, machine.name, scan.path, scan.named, scan.format, scan.size, "
    "scan.scanned_at, scan.platform, scan.ingested_at, scan.record_set_id FROM scan "
    "JOIN machine ON machine.id = scan.machine_id WHERE scan.id = ?";
inline constexpr char kLoadWarnings[] =
    "SELECT text FROM scan_warning WHERE scan_id = ? ORDER BY position";
inline constexpr char kLoadRecords[] =
    "SELECT occurrence.endpoint_id IS NOT NULL, certificate.fingerprint, ca.name, "
    "certificate.evidence, certificate.subject, certificate.not_after, place.service, "
    "place.protocol, place.suite, place.source, endpoint.target, endpoint.protocol, es.name, "
    "endpoint.key_exchange_group "
    "FROM occurrence "
    "LEFT JOIN certificate ON certificate.id = occurrence.certificate_id "
    "LEFT JOIN algorithm ca ON ca.id = certificate.algorithm_id "
    "LEFT JOIN place ON place.id = occurrence.place_id "
    "LEFT JOIN endpoint ON endpoint.id = occurrence.endpoint_id "
    "LEFT JOIN algorithm es ON es.id = endpoint.suite_id "
    "WHERE occurrence.record_set_id = ? ORDER BY occurrence.position";
// The same by facts: the occurrences of one set or of all, in order, and
// the facts by id.
inline constexpr char kLoadOccurrences[] =
    "SELECT record_set_id, certificate_id, place_id, endpoint_id FROM occurrence "
    "WHERE record_set_id = ? ORDER BY position";
inline constexpr char kListOccurrences[] =
    "SELECT record_set_id, certificate_id, place_id, endpoint_id FROM occurrence "
    "ORDER BY record_set_id, position";
inline constexpr char kListCertificates[] =
    "SELECT certificate.id, certificate.fingerprint, algorithm.name, certificate.evidence, "
    "certificate.subject, certificate.not_after FROM certificate "
    "LEFT JOIN algorithm ON algorithm.id = certificate.algorithm_id";
inline constexpr char kListPlaces[] = "SELECT id, service, protocol, suite, source FROM place";
inline constexpr char kListEndpoints[] =
    "SELECT endpoint.id, endpoint.target, endpoint.protocol, algorithm.name, "
    "endpoint.key_exchange_group FROM endpoint "
    "LEFT JOIN algorithm ON algorithm.id = endpoint.suite_id";

}  // namespace store
