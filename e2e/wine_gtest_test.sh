#!/usr/bin/env bash
# wine_gtest.sh with a stand-in emulator: a run that printed nothing and
# ended with status 0 is started once more, and nothing else is.
#   wine_gtest_test.sh
source "$(dirname "$0")/lib.sh"

# The stand-in emulator: call N (counted in $work/calls) behaves as the N-th
# word of $BEHAVIOUR says: "silent" prints nothing, "banner" prints a test
# program's output, "crash" prints wine's crash report; all end with status 0
# unless the word is followed by ":STATUS".
cat >"$work/emulator" <<'SH'
#!/usr/bin/env bash
n=$(( $(cat "$CALLS" 2>/dev/null || echo 0) + 1 ))
echo $n >"$CALLS"
set -- $BEHAVIOUR
word=${!n:-banner}
case ${word%%:*} in
  silent) ;;
  banner) echo "[==========] 1 test from 1 test suite ran."; echo "[  PASSED  ] 1 test. ($*)" ;;
  crash) echo "wine: Unhandled page fault on read access to 0000000000000000" >&2 ;;
esac
[[ $word == *:* ]] && exit "${word#*:}"
exit 0
SH
chmod +x "$work/emulator"

# case: behaviour | calls | status | text the output must hold | text it must not
while IFS='|' read -r behaviour calls status want unwanted; do
  [ -n "$behaviour" ] || continue
  rm -f "$work/calls"
  out=$(CALLS=$work/calls BEHAVIOUR=$behaviour bash "$e2e_dir/wine_gtest.sh" "$work/emulator" -- prog_test.exe 2>&1)
  got=$?
  [ "$(cat "$work/calls")" = "$calls" ] && pass || fail "$behaviour: started $(cat "$work/calls") times, not $calls"
  [ "$got" = "$status" ] && pass || fail "$behaviour: status $got, not $status"
  [[ $out == *"$want"* ]] && pass || fail "$behaviour: output lacks '$want': $out"
  if [ -n "$unwanted" ] && [[ $out == *"$unwanted"* ]]; then fail "$behaviour: output holds '$unwanted': $out"; else pass; fi
done <<'CASES'
banner|1|0|[  PASSED  ] 1 test.|running it again
silent banner|2|0|running it again|
silent silent|2|0|running it again|PASSED
crash|1|0|Unhandled page fault|running it again
silent:3|1|3|exited with status 3|running it again
banner:1|1|1|exited with status 1|running it again
CASES
finish
