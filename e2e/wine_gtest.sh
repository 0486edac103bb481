#!/usr/bin/env bash
# Runs a GoogleTest program under wine for ctest:
#   wine_gtest.sh EMULATOR... -- PROGRAM
# and passes its output and exit status on. A test program always prints
# GoogleTest's banner, and a program that crashes under wine prints wine's
# report; a run that ends with status 0 having printed nothing at all is one
# that wine ended as it started (its wineserver went away), so it is started
# once more, and the output says so.
set -u
emulator=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do emulator+=("$1"); shift; done
[ $# -eq 2 ] || { echo "usage: $0 EMULATOR... -- PROGRAM" >&2; exit 2; }
program=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  "${emulator[@]}" "$program" >"$out" 2>&1
  status=$?
  if [ -s "$out" ] || [ $status -ne 0 ] || [ $attempt -eq 2 ]; then break; fi
  echo "$(basename "$program") ended under ${emulator[*]} with status 0 before printing anything; running it again"
done
cat "$out"
[ $status -eq 0 ] || echo "$(basename "$program") exited with status $status"
exit $status
