#!/usr/bin/env bash
# Checks of the built Windows program that need the host's tools:
#   check_windows_exe.sh imports OBJDUMP EXE
#     the program links only DLLs that every Windows installation has; the
#     C++ runtime, libgcc, winpthread and OpenSSL are linked in statically.
#   check_windows_exe.sh version EXE EMULATOR...
#     the version line is written with a bare line feed, no carriage return.
#   check_windows_exe.sh agent EXE EMULATOR...
#     runs through the Windows file and console layer: the evidence file
#     under names the host can see, links placed at the output path by the
#     host, the platform text, and console lines without carriage returns.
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

check_agent() {
  local exe
  exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  shift
  local emulator=("$@")
  local work
  work=$(mktemp -d) || return 1
  trap 'rm -rf "$work"' RETURN
  # wine turns the host's arguments into the wide command line by the
  # locale's character set.
  export LC_ALL=C.UTF-8
  local bad=0 rc
  fail() { echo "FAIL: $*"; bad=1; }
  run() { (cd "$work/run" && "${emulator[@]}" "$exe" "$@" >"$work/out" 2>"$work/err"); rc=$?; }
  no_cr() { if LC_ALL=C grep -q $'\r' "$1"; then fail "$2: carriage return in $(basename "$1")"; fi; }

  # -out as typed, and where the host finds the file.
  local cases=(
    'e.json|e.json'
    'é-ü.json|é-ü.json'
    'sub\x.json|sub/x.json'
    'sub/y.csv|sub/y.csv'
  )
  local c out host
  for c in "${cases[@]}"; do
    out=${c%%|*} host=${c#*|}
    rm -rf "$work/run" && mkdir -p "$work/run/sub"
    local format=json
    [[ $out == *.csv ]] && format=csv
    run -system-store=false -format "$format" -out "$out"
    [ $rc -eq 0 ] || fail "-out $out: exit status $rc: $(head -c 300 "$work/err")"
    printf 'Wrote 0 cryptographic asset records to %s; warnings: 0\n' "$out" >"$work/want"
    cmp -s "$work/want" "$work/out" || fail "-out $out: summary line $(od -c "$work/out" | head -3)"
    [ -s "$work/err" ] && fail "-out $out: standard error $(head -c 300 "$work/err")"
    if [ ! -f "$work/run/$host" ]; then
      fail "-out $out: no file at $host; the directory holds: $(cd "$work/run" && find . | tr '\n' ' ')"
      continue
    fi
    no_cr "$work/run/$host" "-out $out"
    if [ $format = json ]; then
      grep -q '"platform":"windows/amd64"' "$work/run/$host" ||
        fail "-out $out: platform is not windows/amd64: $(head -c 300 "$work/run/$host")"
      [ "$(tail -c 1 "$work/run/$host" | od -An -c | tr -d ' ')" = '\n' ] ||
        fail "-out $out: the document does not end in a line feed"
    else
      printf 'service,protocol,suite,algorithm,source,fingerprint,evidence\n' >"$work/want"
      cmp -s "$work/want" "$work/run/$host" || fail "-out $out: CSV header $(od -c "$work/run/$host" | head -3)"
    fi
  done

  # Links the host made at the output path: refused as existing, neither
  # the link nor what it points to is touched, and nothing is created.
  local links=('dangling|missing.json' 'to-file|old.json' 'to-dir|olddir')
  local name target
  for c in "${links[@]}"; do
    name=${c%%|*} target=${c#*|}
    rm -rf "$work/run" && mkdir -p "$work/run"
    case $name in
      to-file) printf 'keep\r\n' >"$work/run/$target" ;;
      to-dir) mkdir "$work/run/$target" ;;
    esac
    ln -s "$target" "$work/run/link.json"
    run -system-store=false -out link.json
    [ $rc -eq 1 ] || fail "link $name: exit status $rc, want 1"
    [ -s "$work/out" ] && fail "link $name: standard output $(head -c 300 "$work/out")"
    if ! head -n 1 "$work/err" | grep -q '^Could not write output: open link.json: .'; then
      fail "link $name: standard error $(head -c 300 "$work/err")"
    fi
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "link $name: the error is not one line: $(cat "$work/err")"
    no_cr "$work/err" "link $name"
    [ "$(readlink "$work/run/link.json")" = "$target" ] || fail "link $name: the link was replaced"
    case $name in
      dangling) [ -e "$work/run/$target" ] && fail "link $name: the link's target was created" ;;
      to-file) [ "$(od -An -c "$work/run/$target" | tr -s ' ')" = "$(printf 'keep\r\n' | od -An -c | tr -s ' ')" ] ||
        fail "link $name: the target changed" ;;
      to-dir) [ -z "$(ls -A "$work/run/$target")" ] || fail "link $name: something was created in the directory" ;;
    esac
  done

  # Console lines end in a bare line feed on every path: option errors, the
  # usage listing, refusals.
  local consoles=(
    '2|-nosuch'
    '0|-h'
    '2|-format|xml'
    '2|-targets|t.txt'
    '2|-system-store=no'
  )
  local status args
  for c in "${consoles[@]}"; do
    IFS='|' read -r -a args <<<"$c"
    status=${args[0]}
    args=("${args[@]:1}")
    rm -rf "$work/run" && mkdir -p "$work/run"
    run "${args[@]}"
    [ $rc -eq "$status" ] || fail "${args[*]}: exit status $rc, want $status"
    [ -s "$work/err" ] || fail "${args[*]}: nothing on standard error"
    no_cr "$work/err" "${args[*]}"
    [ "$(tail -c 1 "$work/err" | od -An -c | tr -d ' ')" = '\n' ] ||
      fail "${args[*]}: standard error does not end in a line feed"
    [ -n "$(ls -A "$work/run")" ] && fail "${args[*]}: a file was created"
  done
  [ $bad -eq 0 ] && echo "ok: agent under ${emulator[*]}"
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
  agent) shift; check_agent "$@" ;;
  openssl-dirs) shift; check_openssl_dirs "$@" ;;
  *)
    echo "usage: $0 imports OBJDUMP EXE | version EXE EMULATOR... | agent EXE EMULATOR..." >&2
    echo "       $0 openssl-dirs LIBCRYPTO EXE" >&2
    exit 2 ;;
esac
