#!/usr/bin/env bash
# End-to-end checks of the built korvanel-report: console lines, exit
# statuses, the output file, and a CBOM of this machine's own certificate
# directories that the official CycloneDX validator accepts.
#   report_cli_test.sh REPORT AGENT
source "$(dirname "$0")/lib.sh"

report=$(abspath "$1")
agent=$(abspath "$2")
run() {
  (cd "$work" && "$report" "$@" >"$work/out" 2>"$work/err")
  rc=$?
}

# This machine's certificate directories, one evidence file each.
mkdir -p "$work/fleet"
n=0
for d in /etc/ssl/certs /usr/share/ca-certificates /usr/local/share/ca-certificates; do
  [ -d "$d" ] || continue
  n=$((n + 1))
  "$agent" -system-store=false -pem-dir "$d" -out "$work/fleet/HOST$n.json" >/dev/null && pass ||
    fail "agent on $d"
  "$agent" -system-store=false -pem-dir "$d" -format csv -out "$work/fleet/CSV$n.csv" >/dev/null && pass ||
    fail "agent on $d (csv)"
done
[ $n -gt 0 ] && pass || fail "no certificate directory on this machine"

run -cbom fleet.cdx.json fleet
[ $rc -eq 0 ] && pass || fail "fleet: exit status $rc: $(head -c 500 "$work/err")"
[ -s "$work/err" ] && fail "fleet: standard error $(head -c 500 "$work/err")" || pass
# The CSV files record no warnings: their machines' coverage is unknown.
grep -qE "^Wrote fleet\.cdx\.json: $((2 * n)) machines \(0 with coverage gaps, $n with coverage unknown\), [1-9][0-9]* certificates \([0-9]+ quantum-vulnerable, [0-9]+ quantum-resistant, [0-9]+ unknown\), 0 TLS endpoints \(key exchange: 0 quantum-vulnerable, 0 quantum-resistant, 0 unknown\); skipped inputs: 0; superseded scans: 0$" "$work/out" && pass ||
  fail "fleet: summary $(cat "$work/out")"
[ "$(wc -l <"$work/out")" -eq 1 ] && pass || fail "fleet: summary is not one line"
expect_valid_cbom "$work/fleet.cdx.json"
[ "$(stat -c %a "$work/fleet.cdx.json")" = 600 ] && pass || fail "fleet: mode $(stat -c %a "$work/fleet.cdx.json")"
[ "$(tail -c 1 "$work/fleet.cdx.json" | od -An -c | tr -d ' ')" = '\n' ] && pass || fail "fleet: no final line feed"

# Never over an existing file or through a link.
cp "$work/fleet.cdx.json" "$work/keep"
run -cbom fleet.cdx.json fleet
[ $rc -eq 1 ] && pass || fail "existing output: exit status $rc"
grep -qx 'Could not write output: open fleet.cdx.json: File exists' "$work/err" && pass ||
  fail "existing output: $(cat "$work/err")"
cmp -s "$work/keep" "$work/fleet.cdx.json" && pass || fail "existing output: the file changed"
ln -s missing.json "$work/link.json"
for option in -cbom -html; do
  run $option link.json fleet
  [ $rc -eq 1 ] && pass || fail "link ($option): exit status $rc"
  [ -e "$work/missing.json" ] && fail "link ($option): its target was created" || pass
  [ "$(readlink "$work/link.json")" = missing.json ] && pass || fail "link ($option): changed"
done

# Two outputs at one path: an option error, and nothing is written.
run -cbom same.out -html same.out fleet
[ $rc -eq 2 ] && pass || fail "same path: exit status $rc"
[ "$(head -1 "$work/err")" = "-cbom and -html name the same file: same.out" ] &&
  grep -q '^Usage of ' "$work/err" && pass || fail "same path: $(cat "$work/err")"
[ -e "$work/same.out" ] && fail "same path: something was written" || pass

# An output that exists is refused before any input is read: the bad input
# below is never reported, and the other output is not written.
mkdir -p "$work/unread"
printf 'not evidence\n' >"$work/unread/BAD.csv"
for existing in -cbom -html; do
  if [ $existing = -cbom ]; then
    run -cbom fleet.cdx.json -html new.html unread
  else
    run -cbom new.cdx.json -html fleet.cdx.json unread
  fi
  [ $rc -eq 1 ] && pass || fail "existing $existing: exit status $rc"
  [ "$(cat "$work/err")" = "Could not write output: open fleet.cdx.json: File exists" ] && pass ||
    fail "existing $existing: $(cat "$work/err")"
  [ -e "$work/new.html" ] || [ -e "$work/new.cdx.json" ] && fail "existing $existing: written" || pass
  cmp -s "$work/keep" "$work/fleet.cdx.json" && pass || fail "existing $existing: the file changed"
done
run -cbom fleet.cdx.json no/such/dir
[ $rc -eq 1 ] && grep -qx 'Could not write output: open fleet.cdx.json: File exists' "$work/err" &&
  pass || fail "existing output, missing input: $rc $(cat "$work/err")"

# A write that fails part-way (a file-size limit below the output's size)
# leaves nothing at the path and no temporary file.
for option in -cbom -html; do
  (cd "$work" && ulimit -f 8 && trap '' XFSZ && exec "$report" $option limited.out fleet \
    >"$work/out" 2>"$work/err")
  rc=$?
  [ $rc -eq 1 ] && pass || fail "failed write ($option): exit status $rc"
  [ "$(cat "$work/err")" = "Could not write output: write limited.out: File too large" ] && pass ||
    fail "failed write ($option): $(cat "$work/err")"
  [ -s "$work/out" ] && fail "failed write ($option): $(cat "$work/out")" || pass
  left=$(cd "$work" && ls -A | grep -E '^limited\.out$|\.tmp$')
  [ -z "$left" ] && pass || fail "failed write ($option): left behind: $left"
done

# A bad file: named with its place, fails the run, or is skipped.
printf 'service,protocol,suite,algorithm,source,fingerprint,evidence\na,b\n' >"$work/fleet/BAD.csv"
run -cbom bad.cdx.json fleet
[ $rc -eq 1 ] && pass || fail "bad input: exit status $rc"
grep -qx "Bad input: fleet/BAD.csv: line 2: row of 2 fields, not 7" "$work/err" && pass ||
  fail "bad input: $(cat "$work/err")"
grep -q '^Nothing written: 1 bad input(s); -skip-bad leaves them out$' "$work/err" && pass ||
  fail "bad input: $(cat "$work/err")"
[ -e "$work/bad.cdx.json" ] && fail "bad input: a CBOM was written" || pass
run -skip-bad -cbom skipped.cdx.json fleet
[ $rc -eq 0 ] && pass || fail "-skip-bad: exit status $rc"
grep -q 'skipped inputs: 1; superseded scans: 0$' "$work/out" && pass || fail "-skip-bad: summary $(cat "$work/out")"
grep -qx "Bad input: fleet/BAD.csv: line 2: row of 2 fields, not 7" "$work/err" && pass ||
  fail "-skip-bad: $(cat "$work/err")"
grep -q '"korvanel:skipped","value":"fleet/BAD.csv: line 2: row of 2 fields, not 7"' \
  "$work/skipped.cdx.json" && pass || fail "-skip-bad: not listed in the CBOM"
expect_valid_cbom "$work/skipped.cdx.json"
rm "$work/fleet/BAD.csv"

# The same files in another order, and named one by one: the same bytes.
mkdir -p "$work/shuffled/z" "$work/shuffled/a"
i=0
for f in $(ls "$work/fleet" | sort -r); do
  i=$((i + 1))
  cp "$work/fleet/$f" "$work/shuffled/$([ $((i % 2)) = 0 ] && echo a || echo z)/$f"
done
run -cbom again.cdx.json shuffled
cmp -s "$work/fleet.cdx.json" "$work/again.cdx.json" && pass || fail "shuffled folders: the CBOM differs"
args=()
for f in $(ls "$work/fleet" | sort -r); do args+=("fleet/$f"); done
run -cbom files.cdx.json "${args[@]}"
cmp -s "$work/fleet.cdx.json" "$work/files.cdx.json" && pass || fail "files in reverse order: the CBOM differs"

# Inputs that are not evidence: each named with its cause on one line.
mkdir -p "$work/mixed" "$work/empty"
cp "$work/fleet/HOST1.json" "$work/mixed/HOST1.json"
printf '{"name":"x","debug":true}\n' >"$work/mixed/config.json"
mkfifo "$work/mixed/pipe.json"
run -skip-bad -cbom mixed.cdx.json mixed
[ $rc -eq 0 ] && pass || fail "mixed: exit status $rc: $(cat "$work/err")"
grep -qx 'Bad input: mixed/config.json: not evidence of Korvanel Local Agent (no "tool" key)' \
  "$work/err" && pass || fail "mixed: $(cat "$work/err")"
grep -qx 'Bad input: mixed/pipe.json: not a regular file' "$work/err" && pass ||
  fail "FIFO: $(cat "$work/err")"
grep -q 'skipped inputs: 2;' "$work/out" && pass || fail "mixed: summary $(cat "$work/out")"

# The report's own CBOM beside its inputs is passed over with a note.
run -cbom mixed/own.cdx.json mixed/HOST1.json
[ $rc -eq 0 ] && pass || fail "own CBOM: exit status $rc: $(cat "$work/err")"
rm "$work/mixed/config.json" "$work/mixed/pipe.json"
run -cbom again-own.cdx.json mixed
[ $rc -eq 0 ] && pass || fail "own CBOM as input: exit status $rc: $(cat "$work/err")"
grep -qx 'Passed over: mixed/own.cdx.json: a CBOM of korvanel-report (its own output), not evidence' \
  "$work/err" && pass || fail "own CBOM as input: $(cat "$work/err")"
grep -q 'skipped inputs: 0;' "$work/out" && pass || fail "own CBOM as input: $(cat "$work/out")"
cmp -s "$work/mixed/own.cdx.json" "$work/again-own.cdx.json" && pass ||
  fail "own CBOM as input: the CBOM differs"

# Nothing read, nothing written.
run -cbom none.cdx.json empty
[ $rc -eq 1 ] && pass || fail "empty folder: exit status $rc"
grep -qx 'Bad input: empty: no evidence files (.json or .csv)' "$work/err" && pass ||
  fail "empty folder: $(cat "$work/err")"
run -skip-bad -cbom none.cdx.json empty
[ $rc -eq 1 ] && pass || fail "empty folder, -skip-bad: exit status $rc"
grep -qx 'Nothing written: no input could be read; 1 bad input(s) left out' "$work/err" && pass ||
  fail "empty folder, -skip-bad: $(cat "$work/err")"
[ -e "$work/none.cdx.json" ] && fail "empty folder: a CBOM was written" || pass

# Machines by name: the agent's default file name in a folder per machine
# gives the folder's name; two scans of one machine, the latest stands and
# the other is said on standard error; the same bytes twice, read once; what
# a scan could not see, counted in the summary.
mkdir -p "$work/names/siteA" "$work/names/siteB" "$work/names/later"
(cd "$work/names/siteA" && "$agent" -system-store=false -pem-dir "$work/nosuch" >/dev/null) ||
  fail "agent in siteA"
(cd "$work/names/siteB" && "$agent" -system-store=false -pem-dir /etc/ssl/certs >/dev/null) ||
  fail "agent in siteB"
cp "$work/names/siteB/korvanel-evidence.json" "$work/names/copy.json"
sleep 1
printf '127.0.0.1:1\n' >"$work/targets.txt"
"$agent" -system-store=false -targets "$work/targets.txt" -authorized \
  -out "$work/names/later/siteA.json" >/dev/null || fail "agent: later scan of siteA"
run -cbom names.cdx.json -html names.html names/siteA names/siteB "siteB=names/copy.json" names/later
[ $rc -eq 0 ] && pass || fail "names: exit status $rc: $(cat "$work/err")"
grep -qE '^Wrote names\.cdx\.json and names\.html: 2 machines \(1 with coverage gaps, 0 with coverage unknown\), .*; superseded scans: 1$' "$work/out" && pass ||
  fail "names: summary $(cat "$work/out")"
grep -qE '^Superseded scan: names/siteA/korvanel-evidence\.json: siteA scanned at [0-9T:-]+Z; its scan at [0-9T:-]+Z stands$' "$work/err" && pass ||
  fail "names: superseded: $(cat "$work/err")"
grep -qx 'Same input twice: names/copy.json: the same bytes as names/siteB/korvanel-evidence.json; read once' "$work/err" && pass ||
  fail "names: same input: $(cat "$work/err")"
grep -q '"korvanel:machine:warning","value":"TLS endpoint unavailable: 127.0.0.1:1 (' "$work/names.cdx.json" && pass ||
  fail "names: the unreachable endpoint is not in the CBOM"
grep -q '"aggregate":"incomplete","assemblies":\["machine/siteA"\]' "$work/names.cdx.json" && pass ||
  fail "names: no composition for siteA"
grep -q '<td>127.0.0.1:1</td>' "$work/names.html" && pass || fail "names: the endpoint is not in the HTML"
expect_valid_cbom "$work/names.cdx.json"

# Options.
run -version
[ $rc -eq 0 ] && [ "$(cat "$work/out")" = "korvanel-report 0.1.0" ] && pass || fail "-version: $rc $(cat "$work/out")"
# -h: the synopsis, its three kinds of operand, the options and an example,
# on standard output.
run -h
[ $rc -eq 0 ] && pass || fail "-h: exit status $rc"
[ -s "$work/err" ] && fail "-h: standard error $(head -c 300 "$work/err")" || pass
[ "$(head -n 1 "$work/out")" = "Usage: $report [options] INPUT..." ] && pass ||
  fail "-h: synopsis $(head -n 1 "$work/out")"
for want in '^  FILE  ' '^  FOLDER  ' '^  NAME=PATH  ' '^  -cbom string$' '^  -html string$' \
  '^  -skip-bad$' '^  -version$'; do
  grep -q -- "$want" "$work/out" && pass || fail "-h: no line $want in $(cat "$work/out")"
done
# The example does what it says, run as printed.
example=$(grep -A1 '^Example' "$work/out" | tail -n 1)
mkdir -p "$work/example/evidence"
cp "$work"/fleet/* "$work/example/evidence/"
(cd "$work/example" && eval "$example" >"$work/example.out" 2>&1) && pass ||
  fail "-h: the example $example failed: $(cat "$work/example.out")"
[ -s "$work/example/fleet.cdx.json" ] && [ -s "$work/example/fleet.html" ] && pass ||
  fail "-h: the example $example wrote $(ls "$work/example")"
cp "$work/out" "$work/help"
run -nosuch
[ $rc -eq 2 ] && pass || fail "-nosuch: exit status $rc"
[ -s "$work/out" ] && fail "-nosuch: standard output $(head -c 300 "$work/out")" || pass
{ echo "flag provided but not defined: -nosuch"; cat "$work/help"; } | cmp -s - "$work/err" && pass ||
  fail "-nosuch: standard error is not the message and the help text: $(cat "$work/err")"
run fleet
[ $rc -eq 2 ] && grep -q '^Nothing to write: -cbom, -html or -worklist is required$' "$work/err" && pass || fail "no -cbom: $rc $(cat "$work/err")"
run -cbom x.cdx.json
[ $rc -eq 2 ] && grep -q '^No evidence files given$' "$work/err" && pass || fail "no operands: $rc $(cat "$work/err")"
[ -e "$work/x.cdx.json" ] && fail "no operands: a CBOM was written" || pass

finish
