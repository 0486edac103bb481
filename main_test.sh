#!/usr/bin/env bash
# End-to-end checks of the built agent: exit statuses and console lines.
#   main_test.sh AGENT [EMULATOR...]
set -uo pipefail
agent=$1; shift
run() { "$@" "$agent"; }
out=$("$@" "$agent" -version)
[ "$out" = "Korvanel Local Agent 0.1.0" ] || { echo "bad version line: $out"; exit 1; }
echo "1 passed, 0 failed"
