#!/usr/bin/env bash
# Checks of the built Windows program that need the host's tools:
#   check_windows_exe.sh imports OBJDUMP EXE
#     the program links only DLLs that every Windows installation has; the
#     C++ runtime, libgcc, winpthread and OpenSSL are linked in statically.
#   check_windows_exe.sh version EXE EMULATOR...
#     the version line is written with a bare line feed, no carriage return.
#   check_windows_exe.sh openssl-dirs LIBCRYPTO EXE
#     the directories compiled into OpenSSL (configuration, engines,
#     providers) lie under the system directory, where only administrators
#     can write, both in the library and in the program if it links it.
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

# Every "OPENSSLDIR: ...", "ENGINESDIR: ..." and "MODULESDIR: ..." text in the
# file must name a directory under C:/Windows/System32/.
check_openssl_dirs_in() {
  local file=$1 required=$2
  local found bad=0 line
  found=$(grep -aoE '(OPENSSLDIR|ENGINESDIR|MODULESDIR): "[^"]*"' "$file" | sort -u)
  if [ -z "$found" ]; then
    if [ "$required" = yes ]; then
      echo "FAIL: no compiled-in OpenSSL directories found in $file"
      return 1
    fi
    echo "ok: $file does not link OpenSSL's directory texts"
    return 0
  fi
  for kind in OPENSSLDIR ENGINESDIR MODULESDIR; do
    if [ "$required" = yes ] && ! grep -q "^$kind: " <<<"$found"; then
      echo "FAIL: $file has no $kind"
      bad=1
    fi
  done
  while IFS= read -r line; do
    case "$line" in
      *': "C:/Windows/System32/'*) echo "ok: $line" ;;
      *) echo "FAIL: $file: $line is not under C:/Windows/System32/"; bad=1 ;;
    esac
  done <<<"$found"
  return $bad
}

check_openssl_dirs() {
  local bad=0
  check_openssl_dirs_in "$1" yes || bad=1
  check_openssl_dirs_in "$2" no || bad=1
  return $bad
}

case "${1:-}" in
  imports) shift; check_imports "$@" ;;
  version) shift; check_version "$@" ;;
  openssl-dirs) shift; check_openssl_dirs "$@" ;;
  *)
    echo "usage: $0 imports OBJDUMP EXE | version EXE EMULATOR... | openssl-dirs LIBCRYPTO EXE" >&2
    exit 2 ;;
esac
