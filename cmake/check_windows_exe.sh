#!/usr/bin/env bash
# Checks of the built Windows program that need the host's tools:
#   check_windows_exe.sh imports OBJDUMP EXE
#     the program links only DLLs that every Windows installation has; the
#     C++ runtime, libgcc, winpthread and OpenSSL are linked in statically.
#   check_windows_exe.sh version EXE EMULATOR...
#     the version line is written with a bare line feed, no carriage return.
set -uo pipefail

# Windows system DLLs (lower case); api-ms-win-* and ext-ms-win-* are the
# API sets of the system runtime.
allowed_dll() {
  case "$1" in
    kernel32.dll | ntdll.dll | msvcrt.dll | ucrtbase.dll | advapi32.dll | \
      bcrypt.dll | crypt32.dll | ws2_32.dll | user32.dll | shell32.dll | \
      secur32.dll | iphlpapi.dll | userenv.dll | ole32.dll | shlwapi.dll | \
      api-ms-win-*.dll | ext-ms-win-*.dll)
      return 0 ;;
  esac
  return 1
}

check_imports() {
  local objdump=$1 exe=$2
  local dump
  dump=$("$objdump" -p "$exe") || { echo "FAIL: $objdump -p $exe"; return 1; }
  local names
  names=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$dump" | tr -d '\r' |
    tr '[:upper:]' '[:lower:]' | sort -u)
  if [ -z "$names" ]; then
    echo "FAIL: no imported DLLs found in $exe (objdump output not understood)"
    return 1
  fi
  local bad=0 dll
  while IFS= read -r dll; do
    if allowed_dll "$dll"; then
      echo "ok: imports $dll"
    else
      echo "FAIL: imports $dll, which is not part of Windows"
      bad=1
    fi
  done <<<"$names"
  return $bad
}

check_version() {
  local exe=$1; shift
  local tmp
  tmp=$(mktemp -d) || return 1
  trap 'rm -rf "$tmp"' RETURN
  "$@" "$exe" -version >"$tmp/out" 2>"$tmp/err"
  local status=$?
  printf 'Korvanel Local Agent 0.1.0\n' >"$tmp/want"
  local bad=0
  if [ $status -ne 0 ]; then
    echo "FAIL: -version exited with $status"
    bad=1
  fi
  if ! cmp -s "$tmp/want" "$tmp/out"; then
    echo "FAIL: -version wrote these bytes instead of the version line and a bare line feed:"
    od -c "$tmp/out" | head -5
    bad=1
  fi
  if [ -s "$tmp/err" ]; then
    echo "FAIL: -version wrote to standard error:"
    head -5 "$tmp/err"
    bad=1
  fi
  [ $bad -eq 0 ] && echo "ok: -version"
  return $bad
}

case "${1:-}" in
  imports) shift; check_imports "$@" ;;
  version) shift; check_version "$@" ;;
  *) echo "usage: $0 imports OBJDUMP EXE | version EXE EMULATOR..." >&2; exit 2 ;;
esac
