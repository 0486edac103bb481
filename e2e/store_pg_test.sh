#!/usr/bin/env bash
# korvanel-report with a PostgreSQL store, against a real server this test
# starts itself: initdb in a temporary folder, a Unix socket only (no TCP),
# run as an unprivileged user (nobody when the test runs as root), stopped
# at the end. Eight ingesters of one fleet at once, and eight collectors
# each ingesting its own share of it at once, lose and duplicate nothing;
# the CBOM from the server is the same bytes as from SQLite and from a
# plain run; an ingester whose extra connections the server partly
# refuses carries on with those it has; two batches of one ingest spread
# over the same connections are each whole; ingesters killed at random
# moments, also while one writes on several connections, leave only whole
# scans; a store of another schema version is refused; without libpq only
# a PostgreSQL store is refused.
#
#   e2e/store_pg_test.sh KORVANEL-REPORT
set -euo pipefail
report=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1 || true)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "SKIPPED: no PostgreSQL server binaries (scripts/setup --tests installs postgresql)"
  exit 0
fi
work=$(mktemp -d)
chmod 755 "$work"
as_owner=()
if [ "$(id -u)" -eq 0 ]; then as_owner=(runuser -u nobody --); fi
pgdata=$work/pg
mkdir -p "$pgdata"
[ "$(id -u)" -eq 0 ] && chown nobody "$pgdata"
stop() {
  "${as_owner[@]}" "$bindir/pg_ctl" -D "$pgdata" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT
if ! "${as_owner[@]}" "$bindir/initdb" -D "$pgdata" -A trust -U korvanel >"$work/initdb.log" 2>&1; then
  echo "SKIPPED: initdb could not run: $(tail -n 3 "$work/initdb.log")"
  exit 0
fi
if ! "${as_owner[@]}" "$bindir/pg_ctl" -D "$pgdata" -w -l "$pgdata/log" \
    -o "-c listen_addresses='' -k $pgdata -c log_connections=on" start >/dev/null 2>&1; then
  echo "SKIPPED: the server did not start: $(tail -n 3 "$pgdata/log" 2>/dev/null)"
  exit 0
fi
url="postgresql:///postgres?host=$pgdata&user=korvanel"

# The fleet: machines FIRST to FIRST + COUNT - 1 (0 and 400 unless told).
make_fleet() {
python3 - "$@" <<'PY'
import json, os, random, sys
out = sys.argv[1]
first, count = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (0, 400)
os.makedirs(out)
rng = random.Random(8)
pool = ["%064x" % rng.getrandbits(256) for _ in range(200)]
for m in range(first, first + count):
    # Texts that the server's bulk load must escape: a backslash, a tab and
    # line ends, in a subject of its own and in a warning.
    odd = " back\\slash\ttab\r\nline" if m % 40 == 0 else ""
    fps = sorted(set(pool[(m * 7 + i * 13) % 200] for i in range(30)) |
                 {"%064x" % rng.getrandbits(256) for _ in range(3)})
    recs = [{"service": "Windows Certificate Store", "protocol": "X.509 certificate",
             "suite": "Not applicable", "algorithm": "RSA-2048" if i % 3 else "ECDSA-P-256",
             "source": "Windows Certificate Store", "fingerprint": fp,
             "evidence": "public-certificate; subject=CN=c%s%s; not-after=2030-01-01; "
                         "trust=not-verified" % (fp[:6], odd if i == 0 else "")}
            for i, fp in enumerate(fps)]
    recs.append({"service": "10.0.%d.1:443" % (m % 50), "protocol": "TLS 1.3",
                 "suite": "TLS_AES_128_GCM_SHA256", "algorithm": "TLS_AES_128_GCM_SHA256",
                 "source": "Authorized TLS target", "fingerprint": "",
                 "evidence": "observed-negotiated-cipher; trust=not-verified; active-probe=explicitly-authorized"})
    doc = {"tool": "Korvanel Local Agent", "version": "0.1.0",
           "scannedAt": "2026-12-%02dT10:00:00Z" % (1 + m % 28), "platform": "windows/amd64",
           "assets": recs}
    if m % 4 == 0:
        doc["warnings"] = ["TLS endpoint unavailable: 10.9.9.9:443 (connection refused)" + odd]
    with open(os.path.join(out, "HOST%03d.json" % m), "w") as f:
        f.write(json.dumps(doc, separators=(",", ":")) + "\n")
PY
}
make_fleet "$work/fleet"

bad=0
fail() { echo "FAIL: $*"; bad=1; }
psql=("$bindir/psql" -X -q -t -A -h "$pgdata" -U korvanel -d postgres)

# Eight ingesters of the whole fleet at once.
pids=()
for i in 1 2 3 4 5 6 7 8; do
  "$report" -db "$url" "$work/fleet" >"$work/ingest$i.out" 2>"$work/ingest$i.err" &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || fail "ingester $((i + 1)): $(head -c 300 "$work/ingest$((i + 1)).err")"
done
new=0
for i in 1 2 3 4 5 6 7 8; do
  n=$(sed -n 's/.*: \([0-9]*\) new scans.*/\1/p' "$work/ingest$i.out")
  new=$((new + ${n:-0}))
done
[ "$new" = 400 ] || fail "the ingesters added $new scans between them, not 400"
[ "$("${psql[@]}" -c 'SELECT count(*) FROM scan')" = 400 ] || fail "scans in the store"
[ "$("${psql[@]}" -c 'SELECT count(*) FROM (SELECT sha256 FROM record_set GROUP BY sha256 HAVING count(*) > 1) d')" = 0 ] ||
  fail "a record set twice"
[ "$("${psql[@]}" -c 'SELECT count(*) FROM (SELECT fingerprint FROM certificate GROUP BY fingerprint, algorithm_id, evidence HAVING count(*) > 1) d')" = 0 ] ||
  fail "a certificate twice"
[ "$("${psql[@]}" -c 'SELECT count(*) FROM record_set r WHERE r.records <> (SELECT count(*) FROM occurrence o WHERE o.record_set_id = r.id)')" = 0 ] ||
  fail "a record set without all its records"
[ "$("${psql[@]}" -c 'SELECT count(*) FROM scan_warning')" = 100 ] || fail "warnings in the store"

# The same CBOM and report as from SQLite and from a plain run.
"$report" -db "$url" -cbom "$work/pg.cdx.json" -html "$work/pg.html" >/dev/null || fail "report from PostgreSQL"
"$report" -db "$work/inv.db" -cbom "$work/sqlite.cdx.json" -html "$work/sqlite.html" "$work/fleet" >/dev/null ||
  fail "report from SQLite"
"$report" -cbom "$work/plain.cdx.json" "$work/fleet" >/dev/null || fail "plain run"
cmp -s "$work/pg.cdx.json" "$work/sqlite.cdx.json" || fail "the CBOM from PostgreSQL differs from SQLite's"
cmp -s "$work/pg.html" "$work/sqlite.html" || fail "the report from PostgreSQL differs from SQLite's"
cmp -s "$work/pg.cdx.json" "$work/plain.cdx.json" || fail "the CBOM from PostgreSQL differs from a plain run's"

# Eight collectors, each ingesting its own share of the fleet (every eighth
# file) into one new database at once, as collector hosts of one fleet do:
# every scan once, the facts they share once, the same CBOM as SQLite's.
"${psql[@]}" -c "CREATE DATABASE collectors"
collectors_url="postgresql:///collectors?host=$pgdata&user=korvanel"
collectors=("$bindir/psql" -X -q -t -A -h "$pgdata" -U korvanel -d collectors)
for k in 0 1 2 3 4 5 6 7; do mkdir "$work/share$k"; done
for f in "$work"/fleet/HOST*.json; do
  n=$(basename "$f" .json); n=$((10#${n#HOST}))
  ln "$f" "$work/share$((n % 8))/"
done
pids=()
for k in 0 1 2 3 4 5 6 7; do
  "$report" -db "$collectors_url" "$work/share$k" >"$work/share$k.out" 2>"$work/share$k.err" &
  pids+=($!)
done
new=0
for k in 0 1 2 3 4 5 6 7; do
  wait "${pids[$k]}" || fail "collector $k: $(head -c 300 "$work/share$k.err")"
  n=$(sed -n 's/.*: \([0-9]*\) new scans.*/\1/p' "$work/share$k.out")
  [ "${n:-0}" = 50 ] || fail "collector $k added ${n:-0} scans of its 50"
  new=$((new + ${n:-0}))
done
[ "$new" = 400 ] || fail "the collectors added $new scans between them, not 400"
[ "$("${collectors[@]}" -c 'SELECT count(*), count(DISTINCT sha256) FROM scan')" = "400|400" ] ||
  fail "collectors: scans in the store"
[ "$("${collectors[@]}" -c 'SELECT (SELECT count(*) - count(DISTINCT (fingerprint, algorithm_id, evidence)) FROM certificate) + (SELECT count(*) - count(DISTINCT (service, protocol, suite, source)) FROM place) + (SELECT count(*) - count(DISTINCT (target, protocol, suite_id, key_exchange_group)) FROM endpoint) + (SELECT count(*) - count(DISTINCT name) FROM algorithm)')" = 0 ] ||
  fail "collectors: a shared fact twice"
[ "$("${collectors[@]}" -c 'SELECT count(*) FROM record_set r WHERE r.records <> (SELECT count(*) FROM occurrence o WHERE o.record_set_id = r.id)')" = 0 ] ||
  fail "collectors: a record set without all its records"
[ "$("${collectors[@]}" -c 'SELECT count(*) FROM scan_warning')" = 100 ] || fail "collectors: warnings in the store"
"$report" -db "$collectors_url" -cbom "$work/collectors.cdx.json" >/dev/null || fail "report after the collectors"
cmp -s "$work/collectors.cdx.json" "$work/sqlite.cdx.json" ||
  fail "the CBOM after the collectors differs from SQLite's"

# Four ingesters of overlapping halves of the fleet, each in another order,
# at once: each scan once, and no ingester fails waiting for another.
"${psql[@]}" -c "CREATE DATABASE overlap"
overlap_url="postgresql:///overlap?host=$pgdata&user=korvanel"
orders=("0 1 2 3" "3 2 1 0" "2 0 3 1" "1 3 0 2")
pids=()
for i in 0 1 2 3; do
  dirs=()
  for k in ${orders[$i]}; do dirs+=("$work/share$k"); done
  "$report" -db "$overlap_url" "${dirs[@]}" >"$work/overlap$i.out" 2>"$work/overlap$i.err" &
  pids+=($!)
done
new=0
for i in 0 1 2 3; do
  wait "${pids[$i]}" || fail "overlapping ingester $i: $(head -c 300 "$work/overlap$i.err")"
  n=$(sed -n 's/.*: \([0-9]*\) new scans.*/\1/p' "$work/overlap$i.out")
  new=$((new + ${n:-0}))
done
[ "$new" = 200 ] || fail "the overlapping ingesters added $new scans between them, not 200"
[ "$("$bindir/psql" -X -q -t -A -h "$pgdata" -U korvanel -d overlap -c 'SELECT count(*), count(DISTINCT sha256) FROM scan')" = "200|200" ] ||
  fail "overlapping ingesters: scans in the store"

# One ingester spreads a batch's record sets over extra connections of its
# own; where the server refuses some of them (a database that takes two
# connections of its owner, an unprivileged role), it carries on with the
# one it has and the one it got: every scan once, every record set whole,
# the CBOM as SQLite's.
"${psql[@]}" -c "CREATE ROLE collector LOGIN"
"${psql[@]}" -c "CREATE DATABASE limited OWNER collector CONNECTION LIMIT 2"
limited_url="postgresql:///limited?host=$pgdata&user=collector"
limited=("$bindir/psql" -X -q -t -A -h "$pgdata" -U korvanel -d limited)
log_from=$(($(wc -l <"$pgdata/log") + 1))
"$report" -db "$limited_url" "$work/fleet" >"$work/limited.out" 2>"$work/limited.err" ||
  fail "ingest with connections refused: $(head -c 300 "$work/limited.err")"
grep -q ": 400 new scans" "$work/limited.out" || fail "with connections refused: $(cat "$work/limited.out")"
tail -n +"$log_from" "$pgdata/log" >"$work/limited.log"
# (The server logs a connection as authorized before it counts it against
# the limit.)
refused=$(grep -c 'too many connections for database "limited"' "$work/limited.log" || true)
[ "$refused" -gt 0 ] || fail "the server refused none of the ingester's connections"
[ $(($(grep -c 'connection authorized: user=collector database=limited' "$work/limited.log") - refused)) = 2 ] ||
  fail "the ingester did not write on a second connection"
[ "$("${limited[@]}" -c 'SELECT count(*), count(DISTINCT sha256) FROM scan')" = "400|400" ] ||
  fail "with connections refused: scans in the store"
[ "$("${limited[@]}" -c 'SELECT count(*) FROM record_set r WHERE r.records <> (SELECT count(*) FROM occurrence o WHERE o.record_set_id = r.id)')" = 0 ] ||
  fail "with connections refused: a record set without all its records"
"$report" -db "$limited_url" -cbom "$work/limited.cdx.json" >/dev/null || fail "report after connections refused"
cmp -s "$work/limited.cdx.json" "$work/sqlite.cdx.json" ||
  fail "the CBOM after connections refused differs from SQLite's"

# The awkward texts came through the bulk load as they were.
odd_warnings=$("${psql[@]}" <<'SQL'
SELECT count(*) FROM scan_warning WHERE position(E'back\\slash\ttab\r\nline' IN text) > 0;
SQL
)
[ "$odd_warnings" = 10 ] || fail "warnings with a backslash, a tab and line ends: $odd_warnings of 10"

# Ingesters killed (SIGKILL) at random moments, three at once, leave only
# whole scans: every record set with all its records (one that no scan
# names yet too), every scan with its warnings, nothing twice; an ingest
# that runs to its end then adds the rest, and reports as SQLite does.
"${psql[@]}" -c "CREATE DATABASE timing"
start=$(date +%s%N)
"$report" -db "postgresql:///timing?host=$pgdata&user=korvanel" "$work/fleet" >/dev/null
full_ms=$(( ($(date +%s%N) - start) / 1000000 ))
# One writer alone numbers its scans in the order of its inputs, as SQLite
# does, however it inserts them.
[ "$("$bindir/psql" -X -q -t -A -h "$pgdata" -U korvanel -d timing -c 'SELECT count(*) FROM scan a JOIN scan b ON b.id = a.id + 1 WHERE b.path < a.path')" = 0 ] ||
  fail "the scans of one writer are not numbered in the order of its inputs"
# Checks the store of database $1 after what $2 says (killed before it
# made the schema, it has no tables at all).
whole() {
  local q=("$bindir/psql" -X -q -t -A -h "$pgdata" -U korvanel -d "$1")
  if [ "$("${q[@]}" -c "SELECT to_regclass('scan') IS NULL")" = t ]; then
    [ "$("${q[@]}" -c "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")" = 0 ] ||
      fail "$2: part of a schema"
    return 0
  fi
  [ "$("${q[@]}" -c 'SELECT count(*) FROM record_set r WHERE r.records <> (SELECT count(*) FROM occurrence o WHERE o.record_set_id = r.id)')" = 0 ] ||
    fail "$2: a record set without all its records"
  [ "$("${q[@]}" -c 'SELECT count(*) FROM scan s JOIN machine m ON m.id = s.machine_id WHERE (SELECT count(*) FROM scan_warning w WHERE w.scan_id = s.id) <> CASE WHEN substr(m.name, 5)::int % 4 = 0 THEN 1 ELSE 0 END')" = 0 ] ||
    fail "$2: a scan without its warnings"
  [ "$("${q[@]}" -c 'SELECT (SELECT count(*) - count(DISTINCT sha256) FROM scan) + (SELECT count(*) - count(DISTINCT sha256) FROM record_set)')" = 0 ] ||
    fail "$2: a scan or a record set twice"
}
# With -skip-bad a batch is committed every 512 scans: 700 machines are two
# batches, both spread over the same extra connections (whose staging
# tables the second batch empties first), the second naming record sets
# the first added.
make_fleet "$work/many" 400 700
"${psql[@]}" -c "CREATE DATABASE batches"
batches_url="postgresql:///batches?host=$pgdata&user=korvanel"
log_from=$(($(wc -l <"$pgdata/log") + 1))
"$report" -db "$batches_url" -skip-bad "$work/many" >"$work/batches.out" 2>"$work/batches.err" ||
  fail "ingest of two batches: $(head -c 300 "$work/batches.err")"
grep -q ": 700 new scans" "$work/batches.out" || fail "two batches: $(cat "$work/batches.out")"
[ "$(tail -n +"$log_from" "$pgdata/log" | grep -c 'connection authorized: user=korvanel database=batches')" -gt 1 ] ||
  fail "two batches were not spread over several connections"
whole batches "two batches"
[ "$("$bindir/psql" -X -q -t -A -h "$pgdata" -U korvanel -d batches -c 'SELECT count(DISTINCT xmin::text) FROM scan')" = 2 ] ||
  fail "the 700 scans did not go in as two batches"
"$report" -db "$batches_url" -cbom "$work/batches.cdx.json" >/dev/null || fail "report after two batches"
"$report" -db "$work/batches.db" -cbom "$work/batches-sqlite.cdx.json" "$work/many" >/dev/null ||
  fail "two batches' fleet into SQLite"
cmp -s "$work/batches.cdx.json" "$work/batches-sqlite.cdx.json" ||
  fail "the CBOM after two batches differs from SQLite's"

# Each round into a new database, killed within 1.5 times the time one ingest
# alone takes (three at once take longer), so that the kills fall in every
# step of the ingest, the last ones included.
RANDOM=22
for round in 1 2 3 4 5 6; do
  "${psql[@]}" -c "CREATE DATABASE killed$round"
  kpids=()
  for k in 1 2 3; do
    mode=()
    if [ $(((round + k) % 2)) -eq 0 ]; then mode=(-skip-bad); fi
    "$report" -db "postgresql:///killed$round?host=$pgdata&user=korvanel" "${mode[@]}" "$work/fleet" \
      >/dev/null 2>&1 &
    kpids+=($!)
  done
  delay_ms=$((RANDOM % (3 * full_ms / 2 + 1)))
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -9 "${kpids[@]}" 2>/dev/null || true
  for p in "${kpids[@]}"; do wait "$p" 2>/dev/null || true; done
  whole "killed$round" "killed after $delay_ms ms"
  killed_url="postgresql:///killed$round?host=$pgdata&user=korvanel"
  "$report" -db "$killed_url" "$work/fleet" >/dev/null 2>"$work/killed.err" ||
    fail "ingest after the kill: $(head -c 300 "$work/killed.err")"
  whole "killed$round" "an ingest after the kill at $delay_ms ms"
  [ "$("$bindir/psql" -X -q -t -A -h "$pgdata" -U korvanel -d "killed$round" -c 'SELECT count(*) FROM scan')" = 400 ] ||
    fail "scans after the kill at $delay_ms ms"
done
# One ingester alone, which writes its record sets on several connections
# at once, killed at random moments: only whole scans, and an ingest to the
# end then adds the rest. At least one kill must come while it had more
# than one connection.
several=0
for round in 1 2 3 4; do
  "${psql[@]}" -c "CREATE DATABASE solo$round"
  solo_url="postgresql:///solo$round?host=$pgdata&user=korvanel"
  log_from=$(($(wc -l <"$pgdata/log") + 1))
  "$report" -db "$solo_url" "$work/fleet" >/dev/null 2>&1 &
  spid=$!
  delay_ms=$((RANDOM % (full_ms + 1)))
  # The last round comes late where no kill has yet come after the extra
  # connections opened (early in a run), so that the check below never
  # rests on chance alone.
  if [ "$round" = 4 ] && [ "$several" = 0 ]; then
    delay_ms=$((full_ms / 2 + RANDOM % (full_ms / 2 + 1)))
  fi
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -9 "$spid" 2>/dev/null || true
  wait "$spid" 2>/dev/null || true
  if [ "$(tail -n +"$log_from" "$pgdata/log" | grep -c "connection authorized: user=korvanel database=solo$round")" -gt 1 ]; then
    several=$((several + 1))
  fi
  whole "solo$round" "one ingester killed after $delay_ms ms"
  "$report" -db "$solo_url" "$work/fleet" >/dev/null 2>"$work/solo.err" ||
    fail "ingest after one ingester's kill: $(head -c 300 "$work/solo.err")"
  whole "solo$round" "an ingest after one ingester's kill at $delay_ms ms"
  [ "$("$bindir/psql" -X -q -t -A -h "$pgdata" -U korvanel -d "solo$round" -c 'SELECT count(*) FROM scan')" = 400 ] ||
    fail "scans after one ingester's kill at $delay_ms ms"
done
[ "$several" -gt 0 ] || fail "no kill came while one ingester wrote on several connections"
"$report" -db "$killed_url" -cbom "$work/killed.cdx.json" >/dev/null || fail "report after the kills"
cmp -s "$work/killed.cdx.json" "$work/sqlite.cdx.json" || fail "the CBOM after a kill differs from SQLite's"

# Last month's store (the schema version before, which had no group of an
# endpoint) is upgraded where it is: what it held stays, and the fleet
# ingested into it reports as into a new one.
"${psql[@]}" -c "CREATE DATABASE lastmonth"
lastmonth=("$bindir/psql" -X -q -t -A -v ON_ERROR_STOP=1 -h "$pgdata" -U korvanel -d lastmonth)
"${lastmonth[@]}" >/dev/null <<'SQL'
CREATE TABLE store_info (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE machine (
  id BIGSERIAL PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE algorithm (
  id BIGSERIAL PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE certificate (
  id BIGSERIAL PRIMARY KEY,
  fingerprint TEXT NOT NULL,
  algorithm_id BIGINT NOT NULL REFERENCES algorithm(id),
  evidence TEXT NOT NULL,
  subject TEXT NOT NULL,
  not_after TEXT NOT NULL,
  UNIQUE (fingerprint, algorithm_id, evidence)
);
CREATE TABLE endpoint (
  id BIGSERIAL PRIMARY KEY,
  target TEXT NOT NULL,
  protocol TEXT NOT NULL,
  suite_id BIGINT NOT NULL REFERENCES algorithm(id),
  UNIQUE (target, protocol, suite_id)
);
CREATE TABLE place (
  id BIGSERIAL PRIMARY KEY,
  service TEXT NOT NULL,
  protocol TEXT NOT NULL,
  suite TEXT NOT NULL,
  source TEXT NOT NULL,
  UNIQUE (service, protocol, suite, source)
);
CREATE TABLE record_set (
  id BIGSERIAL PRIMARY KEY,
  sha256 TEXT NOT NULL UNIQUE,
  records BIGINT NOT NULL
);
CREATE TABLE occurrence (
  record_set_id BIGINT NOT NULL REFERENCES record_set(id),
  position BIGINT NOT NULL,
  certificate_id BIGINT REFERENCES certificate(id),
  place_id BIGINT REFERENCES place(id),
  endpoint_id BIGINT REFERENCES endpoint(id),
  PRIMARY KEY (record_set_id, position),
  CHECK ((certificate_id IS NULL) = (place_id IS NULL)),
  CHECK ((certificate_id IS NULL) <> (endpoint_id IS NULL))
);
CREATE INDEX occurrence_certificate ON occurrence(certificate_id);
CREATE INDEX occurrence_endpoint ON occurrence(endpoint_id);
CREATE TABLE scan (
  id BIGSERIAL PRIMARY KEY,
  sha256 TEXT NOT NULL UNIQUE,
  machine_id BIGINT NOT NULL REFERENCES machine(id),
  path TEXT NOT NULL,
  named BIGINT NOT NULL,
  format TEXT NOT NULL CHECK (format IN ('json', 'csv')),
  size BIGINT NOT NULL,
  scanned_at TEXT,
  platform TEXT,
  ingested_at TEXT NOT NULL,
  record_set_id BIGINT NOT NULL REFERENCES record_set(id)
);
CREATE INDEX scan_machine ON scan(machine_id, scanned_at);
CREATE TABLE scan_warning (
  scan_id BIGINT NOT NULL REFERENCES scan(id),
  position BIGINT NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (scan_id, position)
);
INSERT INTO store_info VALUES ('format', 'korvanel-inventory'), ('schema_version', '1');
INSERT INTO machine(name) VALUES ('OLD01');
INSERT INTO algorithm(name) VALUES ('TLS_AES_128_GCM_SHA256');
INSERT INTO endpoint(target, protocol, suite_id) VALUES ('10.0.0.1:443', 'TLS 1.3', 1);
INSERT INTO record_set(sha256, records) VALUES ('0000000000000000000000000000000000000000000000000000000000000000', 1);
INSERT INTO occurrence VALUES (1, 0, NULL, NULL, 1);
INSERT INTO scan(sha256, machine_id, path, named, format, size, scanned_at, platform, ingested_at, record_set_id)
  VALUES ('1111111111111111111111111111111111111111111111111111111111111111', 1, 'OLD01.json', 0, 'json', 9,
          '2026-11-01T10:00:00Z', 'windows/amd64', '2026-11-02T00:00:00Z', 1);
SQL
lastmonth_url="postgresql:///lastmonth?host=$pgdata&user=korvanel"
"$report" -db "$lastmonth_url" "$work/fleet" >/dev/null 2>"$work/upgrade.err" ||
  fail "ingest into last month's store: $(head -c 300 "$work/upgrade.err")"
[ "$("${lastmonth[@]}" -c "SELECT value FROM store_info WHERE key = 'schema_version'")" = 2 ] ||
  fail "last month's store was not upgraded"
[ "$("${lastmonth[@]}" -c 'SELECT count(*) FROM scan')" = 401 ] || fail "scans in the upgraded store"
[ "$("${lastmonth[@]}" -c "SELECT key_exchange_group FROM endpoint WHERE id = 1")" = "" ] ||
  fail "the old endpoint's group"
"$report" -db "$lastmonth_url" -as-of 2026-11-30 -cbom "$work/old.cdx.json" >/dev/null ||
  fail "report of last month from the upgraded store"
grep -q '"OLD01"' "$work/old.cdx.json" || fail "last month's machine is not in its report"

# Another schema version is refused, and left as it was.
"${psql[@]}" -c "UPDATE store_info SET value = '3' WHERE key = 'schema_version'"
if "$report" -db "$url" -cbom "$work/v3.cdx.json" >/dev/null 2>"$work/v3.err"; then
  fail "a store of schema version 3 was read"
fi
grep -q "an inventory store of schema version 3, but this program reads version 2; left as it was" "$work/v3.err" ||
  fail "refusal: $(cat "$work/v3.err")"
[ "$("${psql[@]}" -c "SELECT value FROM store_info WHERE key = 'schema_version'")" = 3 ] ||
  fail "the refused store was changed"
# A database of something else is refused too.
"${psql[@]}" -c "CREATE DATABASE other"
"$bindir/psql" -X -q -h "$pgdata" -U korvanel -d other -c "CREATE TABLE t (x int)"
if "$report" -db "postgresql:///other?host=$pgdata&user=korvanel" "$work/fleet" >/dev/null 2>"$work/other.err"; then
  fail "a database of another schema was ingested into"
fi
grep -q "not a Korvanel inventory store; left as it was" "$work/other.err" || fail "refusal: $(cat "$work/other.err")"

# libpq is loaded only for a PostgreSQL store: without it (hidden here in a
# mount namespace of its own, where the test may make one) a plain run and
# a SQLite store work, and a PostgreSQL store is refused with the reason.
libpq=$(ldconfig -p | sed -n 's/.*libpq\.so\.5 (libc6,x86-64) => //p' | head -n1)
if [ -n "$libpq" ] && unshare -m true 2>/dev/null; then
  unshare -m sh -c 'mount --bind /dev/null "$1" && shift && "$@"' sh "$libpq" \
    "$report" -db "$work/nolibpq.db" -cbom "$work/nolibpq.cdx.json" "$work/fleet" >/dev/null 2>&1 ||
    fail "a SQLite store without libpq"
  cmp -s "$work/nolibpq.cdx.json" "$work/sqlite.cdx.json" || fail "the CBOM without libpq"
  if unshare -m sh -c 'mount --bind /dev/null "$1" && shift && "$@"' sh "$libpq" \
      "$report" -db "$url" -cbom "$work/nolibpq-pg.cdx.json" >/dev/null 2>"$work/nolibpq.err"; then
    fail "a PostgreSQL store was opened without libpq"
  fi
  grep -q "PostgreSQL stores need libpq (libpq.so.5), which could not be loaded" "$work/nolibpq.err" ||
    fail "without libpq: $(cat "$work/nolibpq.err")"
else
  echo "note: libpq not hidden (no mount namespace here); its absence is not tested"
fi

[ $bad -eq 0 ] && echo "store_pg_test: ok"
exit $bad
