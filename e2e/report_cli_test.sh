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
grep -qE '^Wrote fleet\.cdx\.json: [0-9]+ machines, [1-9][0-9]* certificates \([0-9]+ quantum-vulnerable, [0-9]+ unknown\), 0 TLS endpoints; skipped inputs: 0$' "$work/out" && pass ||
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
run -cbom link.json fleet
[ $rc -eq 1 ] && pass || fail "link: exit status $rc"
[ -e "$work/missing.json" ] && fail "link: its target was created" || pass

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
grep -q 'skipped inputs: 1$' "$work/out" && pass || fail "-skip-bad: summary $(cat "$work/out")"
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
[ $rc -eq 2 ] && grep -q '^Nothing to write: -cbom or -html is required$' "$work/err" && pass || fail "no -cbom: $rc $(cat "$work/err")"
run -cbom x.cdx.json
[ $rc -eq 2 ] && grep -q '^No evidence files given$' "$work/err" && pass || fail "no operands: $rc $(cat "$work/err")"
[ -e "$work/x.cdx.json" ] && fail "no operands: a CBOM was written" || pass

finish
