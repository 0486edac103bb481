# Shared by the end-to-end scripts in this folder; sourced, not run.
#
# Gives every script a fresh work directory $work (removed on exit), the
# counters behind pass, fail and finish, absolute program paths, and the
# CycloneDX validator check. A script ends with `finish`, which prints
# "N passed, N failed" and sets the exit status.

set -uo pipefail
# Keep an emulator's own diagnostics off the programs' standard error.
export WINEDEBUG=${WINEDEBUG:--all}

e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# abspath FILE: FILE as an absolute path (the file's directory must exist).
abspath() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }

# expect_valid_cbom FILE [WHAT]: the official CycloneDX validator accepts the
# file. KORVANEL_CBOM_VALIDATOR names its validate.mjs; without it (a run
# by hand, or under wine, where node cannot run) the check is left out.
#
# Then cdxgen's cdx-validate, through the check KORVANEL_CDXGEN_CHECK names,
# complains of nothing but what that check lists as the tool's conventions;
# where it is not installed the script says so, once, and leaves it out.
expect_valid_cbom() {
  [ -n "${KORVANEL_CBOM_VALIDATOR:-}" ] || return 0
  if node "$KORVANEL_CBOM_VALIDATOR" "$1" >"$work/validate.out" 2>&1; then
    pass
  else
    fail "${2:-$(basename "$1")}: not a valid CycloneDX 1.7 document"
    head -40 "$work/validate.out"
  fi
  if [ ! -f "${KORVANEL_CDXGEN_CHECK:-}" ]; then
    [ -n "${cdxgen_noted:-}" ] ||
      echo "cdx-validate left out: ${KORVANEL_CDXGEN_CHECK:-its check} is not installed (scripts/setup --tests)"
    cdxgen_noted=1
    return 0
  fi
  if node "$KORVANEL_CDXGEN_CHECK" "$1" >"$work/cdxgen.out" 2>&1; then
    pass
  else
    fail "${2:-$(basename "$1")}: cdx-validate complains beyond its listed conventions"
    head -40 "$work/cdxgen.out"
  fi
}

# without_stamp FILE: the evidence or CBOM text without its scan time.
without_stamp() { sed -E 's/"scannedAt":"[^"]*"/"scannedAt":""/' "$1"; }
