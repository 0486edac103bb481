#!/usr/bin/env bash
# The Windows program and the host's own build of korvanel-report, given the
# same evidence files, write the same HTML report, byte for byte, and the
# same summary line. The fleets are made by report/browser/fleet.js: a
# synthetic one (JSON and CSV files) and one of hostile values (markup,
# quotes, bidirectional controls, long and odd UTF-8) under plain file
# names, which every file system can hold.
#
#   windows_html_test.sh EXE HOST_REPORT EMULATOR...
source "$(dirname "$0")/lib.sh"
exe=$(abspath "$1")
host=$(abspath "$2")
shift 2
emulator=("$@")
export LC_ALL=C.UTF-8
browser=$e2e_dir/../report/browser

command -v node >/dev/null 2>&1 || { echo "FAIL: no node to make the fleets"; exit 1; }
mkdir -p "$work/fleet"
node "$browser/fleet.js" synthetic "$work/fleet" 60 || exit 1
node "$browser/fleet.js" hostile "$work/hostile" || exit 1
i=0
for f in "$work/hostile"/*; do
  i=$((i + 1))
  mv "$f" "$work/fleet/HOSTILE-$i.${f##*.}"
done

for side in host windows; do
  mkdir -p "$work/$side"
  cp -r "$work/fleet" "$work/$side/in"
  if [ $side = host ]; then
    (cd "$work/$side" && "$host" -html report.html in >out 2>err)
  else
    (cd "$work/$side" && "${emulator[@]}" "$exe" -html report.html in >out 2>err)
  fi
  echo $? >"$work/$side/rc"
done
[ "$(cat "$work/host/rc")" = 0 ] ||
  fail "host report exit status $(cat "$work/host/rc"): $(head -c 300 "$work/host/err")"
cmp -s "$work/host/rc" "$work/windows/rc" ||
  fail "exit status $(cat "$work/windows/rc"), host $(cat "$work/host/rc"): $(head -c 300 "$work/windows/err")"
grep -q '^Wrote report.html: 64 machines' "$work/host/out" || fail "host summary: $(cat "$work/host/out")"
cmp -s "$work/host/out" "$work/windows/out" ||
  fail "summary $(cat "$work/windows/out"), host $(cat "$work/host/out")"
[ -s "$work/windows/err" ] && fail "standard error: $(head -c 300 "$work/windows/err")"
if [ -f "$work/windows/report.html" ] && cmp -s "$work/host/report.html" "$work/windows/report.html"; then
  echo "ok: the same $(stat -c %s "$work/host/report.html") bytes of HTML"
  pass
else
  fail "the HTML reports differ: $(cmp "$work/host/report.html" "$work/windows/report.html" 2>&1 | head -1)"
fi
finish
