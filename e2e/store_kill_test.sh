#!/usr/bin/env bash
# korvanel-report -db killed with SIGKILL at random moments of an ingest:
# the store must hold only whole scans (each with all its records and
# warnings) after every kill, and a last ingest that runs to its end must
# give the same CBOM as a plain run over the same files. Then eight
# ingesters at once into a new store.
#
#   e2e/store_kill_test.sh KORVANEL-REPORT
set -euo pipefail
report=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A fleet of 1,500 machines whose names say how many records and warnings
# each file holds (M0001-r21-w1), so that the store can be checked against
# them; more files than one batch of -skip-bad.
python3 - "$work/fleet" <<'PY'
import json, os, random, sys
out = sys.argv[1]
os.makedirs(out)
rng = random.Random(7)
for m in range(1500):
    n, w = 20 + m % 23, m % 3
    recs = []
    for i in range(n):
        fp = "%064x" % rng.getrandbits(256) if i % 2 else "%064x" % (i * 7919 + 1)
        recs.append({"service": "Windows Certificate Store", "protocol": "X.509 certificate",
                     "suite": "Not applicable", "algorithm": "RSA-2048",
                     "source": "Windows Certificate Store", "fingerprint": fp,
                     "evidence": "public-certificate; subject=CN=c%d; not-after=2030-01-01; "
                                 "trust=not-verified" % i})
    recs.sort(key=lambda r: r["fingerprint"])
    doc = {"tool": "Korvanel Local Agent", "version": "0.1.0",
           "scannedAt": "2026-12-%02dT10:00:00Z" % (1 + m % 28), "platform": "windows/amd64",
           "assets": recs}
    if w:
        doc["warnings"] = ["Certificate directory limit reached; inspect remaining files separately"] * w
    with open(os.path.join(out, "M%04d-r%d-w%d.json" % (m, n, w)), "w") as f:
        f.write(json.dumps(doc, separators=(",", ":")) + "\n")
PY

# Every scan in the store is whole: its record set has as many records as
# its name says, each one there, and its warnings too. Prints the number of
# scans. A kill before the store's tables were made leaves no file or an
# empty one (its journal rolled back on opening), which holds no scans.
check() {
  python3 - "$1" <<'PY'
import os, re, sqlite3, sys
if not os.path.exists(sys.argv[1]):
    print(0)
    sys.exit(0)
db = sqlite3.connect(sys.argv[1])
if db.execute("SELECT count(*) FROM sqlite_master").fetchone()[0] == 0:
    print(0)
    sys.exit(0)
assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "integrity"
assert not db.execute("PRAGMA foreign_key_check").fetchall(), "a reference to nothing"
# Every index is there, whatever batch the kill cut short.
indexes = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'index'")}
for want in ("occurrence_certificate", "occurrence_endpoint", "scan_machine"):
    assert want in indexes, "index %s missing" % want
n = 0
for sid, name, sid_set, records in db.execute(
        "SELECT scan.id, machine.name, record_set.id, record_set.records FROM scan "
        "JOIN machine ON machine.id = scan.machine_id "
        "JOIN record_set ON record_set.id = scan.record_set_id"):
    r, w = map(int, re.match(r"M\d+-r(\d+)-w(\d+)$", name).groups())
    occ = db.execute("SELECT count(*) FROM occurrence WHERE record_set_id = ?", (sid_set,)).fetchone()[0]
    warn = db.execute("SELECT count(*) FROM scan_warning WHERE scan_id = ?", (sid,)).fetchone()[0]
    assert records == r and occ == r, "%s: %d of %d records" % (name, occ, r)
    assert warn == w, "%s: %d of %d warnings" % (name, warn, w)
    n += 1
print(n)
PY
}

db=$work/inv.db
# How long one whole ingest takes here, to kill within it.
start=$(date +%s%N)
"$report" -db "$work/timing.db" "$work/fleet" >/dev/null
full_ms=$(( ($(date +%s%N) - start) / 1000000 ))
RANDOM=22
for round in 1 2 3 4 5 6 7 8; do
  mode=()
  if [ $((round % 2)) -eq 0 ]; then mode=(-skip-bad); fi
  "$report" -db "$db" "${mode[@]}" "$work/fleet" >/dev/null 2>&1 &
  pid=$!
  delay_ms=$(( RANDOM % (full_ms + 1) ))
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  scans=$(check "$db") || { echo "round $round: the store is not whole after a kill at ${delay_ms} ms" >&2; exit 1; }
  echo "round $round (${mode[*]:-one transaction}): killed after ${delay_ms} ms of ${full_ms}; $scans whole scans"
done

"$report" -db "$db" "$work/fleet" >/dev/null
[ "$(check "$db")" = 1500 ] || { echo "the last ingest did not complete the store" >&2; exit 1; }
"$report" -db "$db" -cbom "$work/store.cdx.json" >/dev/null
"$report" -cbom "$work/plain.cdx.json" "$work/fleet" >/dev/null
cmp "$work/store.cdx.json" "$work/plain.cdx.json"

# Eight ingesters of the fleet at once into a new store: each waits its turn
# to write, and every scan is there once.
db8=$work/eight.db
pids=()
for i in 1 2 3 4 5 6 7 8; do
  "$report" -db "$db8" "$work/fleet" >/dev/null 2>"$work/eight$i.err" &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "ingester $((i + 1)): $(cat "$work/eight$((i + 1)).err")" >&2; exit 1; }
done
[ "$(check "$db8")" = 1500 ] || { echo "eight ingesters did not give 1500 scans" >&2; exit 1; }
echo "store_kill_test: ok"
