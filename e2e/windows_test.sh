#!/usr/bin/env bash
# Checks of the built Windows program that need the host's tools:
#   windows_test.sh imports OBJDUMP EXE
#     the program links only DLLs that every Windows installation has; the
#     C++ runtime, libgcc, winpthread and OpenSSL are linked in statically.
#   windows_test.sh version EXE EMULATOR...
#     the version line is written with a bare line feed, no carriage return.
#   windows_test.sh agent EXE EMULATOR...
#     runs through the Windows file and console layer: the evidence file
#     under names the host can see, links placed at the output path by the
#     host, device names refused as output paths, the platform text, console
#     lines without carriage returns, and OpenSSL ignoring a configuration
#     file named by OPENSSL_CONF.
#   windows_test.sh same-evidence EXE HOST_AGENT EMULATOR...
#     the program and the host's own build of the agent, given the same
#     certificate directory, write the same summary line and the same
#     evidence, in JSON and in CSV, apart from "platform" and "scannedAt",
#     and the same CBOM (-cbom) apart from the time and platform of the run.
#   windows_test.sh same-cbom EXE HOST_REPORT HOST_AGENT EMULATOR...
#     korvanel-report.exe and the host's own build of it, given the same
#     evidence files (made by the host's agent), write the same CBOM bytes
#     and the same summary line; its console lines end in a bare line feed.
#     Through an inventory store (-db) too: the CBOM of the fleet ingested
#     into the .exe's SQLite store is the same bytes, and the host's build
#     reads that store to the same CBOM.
#   windows_test.sh outputs AGENT REPORT EMULATOR...
#     the agent's -cbom and korvanel-report's CBOM and HTML are never left
#     half-written: a write that fails part-way (a file-size limit, which
#     the emulator's writes meet as the host's do) leaves nothing at the
#     path and no temporary file; an existing path, a link the host put
#     there or a device name is refused before any work; two outputs at
#     one path are an option error.
#   windows_test.sh openssl-dirs LIBCRYPTO EXE
#     the directories compiled into OpenSSL (configuration, engines,
#     providers) lie under the system directory, where only administrators
#     can write, both in the library and in the program if it links it.
source "$(dirname "$0")/lib.sh"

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
  local tmp=$work/version
  mkdir -p "$tmp"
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
  exe=$(abspath "$1")
  shift
  local emulator=("$@")
  local work=$work/check
  mkdir -p "$work"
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

  # Device names open a device rather than create a file: refused, with
  # nothing written anywhere and no success reported.
  local device
  for device in NUL nul.json CON COM1.txt aux.csv; do
    rm -rf "$work/run" && mkdir -p "$work/run"
    run -system-store=false -out "$device"
    [ $rc -eq 1 ] || fail "-out $device: exit status $rc, want 1"
    [ -s "$work/out" ] && fail "-out $device: standard output $(head -c 300 "$work/out")"
    if ! head -n 1 "$work/err" | grep -q "^Could not write output: open $device: ."; then
      fail "-out $device: standard error $(head -c 300 "$work/err")"
    fi
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "-out $device: the error is not one line: $(cat "$work/err")"
    [ -n "$(ls -A "$work/run")" ] && fail "-out $device: a file was created: $(ls -A "$work/run")"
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

  # A quoted folder that ends in a backslash, typed at a Windows prompt as
  # -pem-dir "C:\My Certs\" -out C:\q.json, makes the rest of the line the
  # folder's name: the run says that it could not read that folder (and
  # writes the evidence under its default name).
  rm -rf "$work/run" && mkdir -p "$work/run"
  run -system-store=false -pem-dir 'C:\My Certs" -out C:\q.json'
  [ $rc -eq 0 ] || fail "quoting slip: exit status $rc: $(head -c 300 "$work/err")"
  printf 'Wrote 0 cryptographic asset records to korvanel-evidence.json; warnings: 1\n' >"$work/want"
  cmp -s "$work/want" "$work/out" || fail "quoting slip: summary line $(cat "$work/out")"
  grep -qF '"warnings":["Certificate directory read: lstat C:\\My Certs\" -out C:\\q.json: ' \
    "$work/run/korvanel-evidence.json" ||
    fail "quoting slip: $(head -c 300 "$work/run/korvanel-evidence.json")"

  # A configuration file named by OPENSSL_CONF is never loaded. This one
  # would make loading fail (a provider module that does not exist), and
  # with it every digest: the record would lack its fingerprint.
  if command -v openssl >/dev/null 2>&1; then
    rm -rf "$work/run" && mkdir -p "$work/run" "$work/certs"
    if openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -keyout "$work/key.pem" -subj "/CN=conf" -days 30 -out "$work/certs/c.pem" >/dev/null 2>&1; then
      printf '%s\n' 'openssl_conf = init' '[init]' 'providers = providers' '[providers]' \
        'missing = missing' '[missing]' 'module = C:/nonexistent/missing.dll' 'activate = 1' \
        >"$work/bad.cnf"
      OPENSSL_CONF="Z:$work/bad.cnf" run -system-store=false -pem-dir "$work/certs" -out c.json
      [ $rc -eq 0 ] || fail "OPENSSL_CONF: exit status $rc: $(head -c 300 "$work/err")"
      printf 'Wrote 1 cryptographic asset records to c.json; warnings: 0\n' >"$work/want"
      cmp -s "$work/want" "$work/out" || fail "OPENSSL_CONF: summary line $(cat "$work/out")"
      local fingerprint
      fingerprint=$(openssl x509 -in "$work/certs/c.pem" -outform DER | sha256sum | cut -d' ' -f1)
      grep -q "\"fingerprint\":\"$fingerprint\"" "$work/run/c.json" ||
        fail "OPENSSL_CONF: the configuration file was used: $(head -c 600 "$work/run/c.json")"
    else
      fail "OPENSSL_CONF: openssl could not make a certificate"
    fi
  fi

  [ $bad -eq 0 ] && echo "ok: agent under ${emulator[*]}"
  return $bad
}

check_same_evidence() {
  local exe host
  exe=$(abspath "$1")
  host=$(abspath "$2")
  shift 2
  local emulator=("$@")
  local work=$work/check
  mkdir -p "$work"
  export LC_ALL=C.UTF-8
  command -v openssl >/dev/null 2>&1 || { echo "FAIL: no openssl to make certificates"; return 1; }
  local bad=0
  fail() { echo "FAIL: $*"; bad=1; }

  # cert KEY-OPTIONS SUBJECT FILE [DER]: a self-signed certificate.
  cert() {
    local key=$1 subject=$2 file=$3 form=${4:-PEM}
    openssl req -x509 $key -nodes -keyout "$work/key.pem" -utf8 -subj "$subject" -days 30 \
      -outform "$form" -out "$file" >/dev/null 2>&1 || fail "openssl could not make $file"
  }
  local c=$work/certs
  mkdir -p "$c/sub/deeper" "$c/other"
  cert "-newkey rsa:2048" "/CN=Zertifikat é ü/O=Example \"Q\", Inc./C=DE" "$c/rsa.pem"
  cert "-newkey ec -pkeyopt ec_paramgen_curve:P-384" "/CN=ec384" "$c/sub/ec384.crt"
  cert "-newkey ed25519" "/CN=ed25519 <&>" "$c/sub/deeper/ed.cer" DER
  # Keys the evidence writes as "0" and the CBOM names.
  cert "-newkey ed448" "/CN=ed448" "$c/sub/ed448.pem"
  cert "-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048" "/CN=pss" "$c/pss.pem"
  cert "-newkey ec -pkeyopt ec_paramgen_curve:P-256" "/CN=bundle b" "$work/b.pem"
  cat "$c/rsa.pem" "$work/b.pem" >"$c/Bundle.PEM"
  # The same certificate under the same base name elsewhere in the tree.
  cp "$c/rsa.pem" "$c/other/rsa.pem"
  cp "$c/rsa.pem" "$c/é,name;with blanks.pem"
  cp "$c/sub/ec384.crt" "$c/a&b.cer"
  # Skipped: a private key beside the certificate, other extensions.
  cat "$work/b.pem" "$work/key.pem" >"$c/with-key.pem"
  cp "$c/rsa.pem" "$c/rsa.pem.bak"
  cp "$c/rsa.pem" "$c/README"
  : >"$c/empty.crt"
  printf 'not a certificate\n' >"$c/text.pem"

  local format ext side
  for format in json csv; do
    ext=$format
    for side in host windows; do
      rm -rf "$work/$side" && mkdir -p "$work/$side" && cp -r "$c" "$work/$side/certs"
      if [ $side = host ]; then
        (cd "$work/$side" && "$host" -system-store=false -format $format -out "e.$ext" \
          -pem-dir certs -cbom c.cdx.json >out 2>err)
      else
        (cd "$work/$side" && "${emulator[@]}" "$exe" -system-store=false -format $format \
          -out "e.$ext" -pem-dir certs -cbom c.cdx.json >out 2>err)
      fi
      echo $? >"$work/$side/rc"
    done
    [ "$(cat "$work/host/rc")" = 0 ] || fail "$format: host agent exit status $(cat "$work/host/rc")"
    cmp -s "$work/host/rc" "$work/windows/rc" ||
      fail "$format: exit status $(cat "$work/windows/rc"), host $(cat "$work/host/rc")"
    grep -q '^Wrote [1-9][0-9]* cryptographic asset records' "$work/host/out" ||
      fail "$format: host summary $(cat "$work/host/out")"
    cmp -s "$work/host/out" "$work/windows/out" ||
      fail "$format: summary $(cat "$work/windows/out"), host $(cat "$work/host/out")"
    [ -s "$work/windows/err" ] && fail "$format: standard error $(head -c 300 "$work/windows/err")"
    local mask='s/"scannedAt":"[^"]*"/"scannedAt":""/; s/"platform":"[^"]*"/"platform":""/'
    if [ $format = json ]; then
      grep -q '"platform":"windows/amd64"' "$work/windows/e.json" ||
        fail "json: platform is not windows/amd64"
    fi
    sed -E "$mask" "$work/host/e.$ext" >"$work/host.masked"
    sed -E "$mask" "$work/windows/e.$ext" >"$work/windows.masked"
    if ! cmp -s "$work/host.masked" "$work/windows.masked"; then
      fail "$format: the evidence differs from the host's"
      diff <(tr ',' '\n' <"$work/host.masked") <(tr ',' '\n' <"$work/windows.masked") | head -20
    fi
    # The CBOM: its timestamp, the machine's scan time and platform, and so
    # the serial number derived from the whole content, are the run's own.
    local cbom_mask='s/"timestamp":"[^"]*"/"timestamp":""/; s/("name":"korvanel:machine:(scannedAt|platform|evidenceSha256)","value":)"[^"]*"/\1""/g; s/"serialNumber":"urn:uuid:[^"]*"/"serialNumber":""/'
    grep -q '"korvanel:machine:platform","value":"windows/amd64"' "$work/windows/c.cdx.json" ||
      fail "$format: the CBOM does not give the platform windows/amd64"
    # The CBOM names the evidence file by the SHA-256 of its bytes, and the
    # machine by its host name (wine's is the host's own).
    for side in host windows; do
      grep -q "\"korvanel:machine:evidenceSha256\",\"value\":\"$(sha256sum <"$work/$side/e.$ext" | cut -d' ' -f1)\"" \
        "$work/$side/c.cdx.json" || fail "$format: $side: the CBOM does not name the evidence's SHA-256"
    done
    grep -q '"korvanel:machine:hostname","value":"[^"]' "$work/windows/c.cdx.json" ||
      fail "$format: the CBOM names no host name"
    sed -E "$cbom_mask" "$work/host/c.cdx.json" >"$work/host.cbom"
    sed -E "$cbom_mask" "$work/windows/c.cdx.json" >"$work/windows.cbom"
    if [ ! -s "$work/host.cbom" ] || ! cmp -s "$work/host.cbom" "$work/windows.cbom"; then
      fail "$format: the CBOM differs from the host's"
      diff <(tr ',' '\n' <"$work/host.cbom") <(tr ',' '\n' <"$work/windows.cbom") | head -20
    fi
  done
  [ $bad -eq 0 ] && echo "ok: the same evidence as $host"
  return $bad
}

check_same_cbom() {
  local exe host agent
  exe=$(abspath "$1")
  host=$(abspath "$2")
  agent=$(abspath "$3")
  shift 3
  local emulator=("$@")
  local work=$work/check
  mkdir -p "$work"
  export LC_ALL=C.UTF-8
  command -v openssl >/dev/null 2>&1 || { echo "FAIL: no openssl to make certificates"; return 1; }
  local bad=0
  fail() { echo "FAIL: $*"; bad=1; }

  mkdir -p "$work/certs" "$work/fleet/sub"
  local i
  for i in 1 2 3; do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
      -utf8 -subj "/CN=Zertifikat $i é <&>/O=Example, Inc." -days $((30 * i)) \
      -out "$work/certs/c$i.pem" >/dev/null 2>&1 || fail "openssl could not make c$i.pem"
  done
  openssl req -x509 -newkey rsa:3072 -nodes -keyout "$work/key.pem" -subj "/CN=rsa" -days 30 \
    -out "$work/certs/rsa.crt" >/dev/null 2>&1 || fail "openssl could not make rsa.crt"
  "$agent" -system-store=false -pem-dir "$work/certs" -out "$work/fleet/HOST01.json" >/dev/null ||
    fail "host agent (json)"
  "$agent" -system-store=false -pem-dir "$work/certs" -format csv \
    -out "$work/fleet/sub/HOST02.csv" >/dev/null || fail "host agent (csv)"
  if [ -d /etc/ssl/certs ]; then
    "$agent" -system-store=false -pem-dir /etc/ssl/certs -out "$work/fleet/sub/HOST03.json" \
      >/dev/null || fail "host agent (/etc/ssl/certs)"
  fi

  local side
  for side in host windows; do
    mkdir -p "$work/$side" && cp -r "$work/fleet" "$work/$side/fleet"
    if [ $side = host ]; then
      (cd "$work/$side" && "$host" -cbom out.cdx.json fleet >out 2>err)
    else
      (cd "$work/$side" && "${emulator[@]}" "$exe" -cbom out.cdx.json fleet >out 2>err)
    fi
    echo $? >"$work/$side/rc"
  done
  [ "$(cat "$work/host/rc")" = 0 ] || fail "host report exit status $(cat "$work/host/rc"): $(head -c 300 "$work/host/err")"
  cmp -s "$work/host/rc" "$work/windows/rc" ||
    fail "exit status $(cat "$work/windows/rc"), host $(cat "$work/host/rc"): $(head -c 300 "$work/windows/err")"
  cmp -s "$work/host/out" "$work/windows/out" ||
    fail "summary $(od -c "$work/windows/out" | head -3), host $(cat "$work/host/out")"
  [ -s "$work/windows/err" ] && fail "standard error $(head -c 300 "$work/windows/err")"
  if ! cmp -s "$work/host/out.cdx.json" "$work/windows/out.cdx.json"; then
    fail "the CBOM differs from the host's"
    diff <(tr ',' '\n' <"$work/host/out.cdx.json") <(tr ',' '\n' <"$work/windows/out.cdx.json") | head -20
  fi

  (cd "$work/windows" && "${emulator[@]}" "$exe" -db inv.db fleet >/dev/null 2>store.err &&
    "${emulator[@]}" "$exe" -db inv.db -cbom store.cdx.json >/dev/null 2>>store.err) ||
    fail "-db under the emulator: $(head -c 300 "$work/windows/store.err")"
  cmp -s "$work/host/out.cdx.json" "$work/windows/store.cdx.json" ||
    fail "the CBOM from the .exe's store differs from the host's plain run"
  (cd "$work/windows" && "$host" -db inv.db -cbom host-store.cdx.json >/dev/null 2>&1) ||
    fail "the host's build could not report from the .exe's store"
  cmp -s "$work/host/out.cdx.json" "$work/windows/host-store.cdx.json" ||
    fail "the host's CBOM from the .exe's store differs"

  (cd "$work" && "${emulator[@]}" "$exe" -version >vout 2>verr)
  printf 'korvanel-report 0.1.0\n' >"$work/vwant"
  cmp -s "$work/vwant" "$work/vout" || fail "-version wrote $(od -c "$work/vout" | head -3)"
  (cd "$work" && "${emulator[@]}" "$exe" -nosuch >vout 2>verr)
  [ $? -eq 2 ] || fail "-nosuch: exit status, want 2"
  if LC_ALL=C grep -q $'\r' "$work/verr"; then fail "-nosuch: carriage return on standard error"; fi
  [ $bad -eq 0 ] && echo "ok: the same CBOM as $host"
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

check_outputs() {
  local agent report
  agent=$(abspath "$1")
  report=$(abspath "$2")
  shift 2
  local emulator=("$@")
  local work=$work/outputs
  mkdir -p "$work/certs"
  local bad=0 rc
  fail() { echo "FAIL: $*"; bad=1; }
  # run [LIMIT] EXE ARGS...: in a fresh $work/run, under a file-size limit
  # of LIMIT KiB (0: none) with its signal ignored.
  run() {
    local limit=$1 exe=$2
    shift 2
    rm -rf "$work/run" && mkdir -p "$work/run"
    cp "$work/e.json" "$work/run/e.json"
    (cd "$work/run" && { [ "$limit" = 0 ] || ulimit -f "$limit"; } && trap '' XFSZ &&
      exec "${emulator[@]}" "$exe" "$@" >"$work/out" 2>"$work/err")
    rc=$?
  }
  # expect WHAT STATUS ERROR-PREFIX FILES...: the status, standard error
  # beginning with ERROR-PREFIX, nothing on standard output, and exactly
  # FILES in the run's folder.
  expect() {
    local what=$1 status=$2 prefix=$3
    shift 3
    [ $rc -eq "$status" ] || fail "$what: exit status $rc, want $status"
    [ -s "$work/out" ] && fail "$what: standard output $(head -c 300 "$work/out")"
    [ "${prefix}" = "$(head -c ${#prefix} "$work/err")" ] ||
      fail "$what: standard error $(head -c 300 "$work/err")"
    local got want
    got=$(cd "$work/run" && ls -A | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "$what: files '$got', want '$want'"
  }

  cp -L /etc/ssl/certs/*.pem "$work/certs/" 2>/dev/null
  [ -n "$(ls -A "$work/certs")" ] || { echo "FAIL: no certificates in /etc/ssl/certs"; return 1; }
  (cd "$work" && "${emulator[@]}" "$agent" -system-store=false -pem-dir certs -out e.json \
    -cbom c.cdx.json >/dev/null 2>&1) || { echo "FAIL: the agent did not write its CBOM"; return 1; }
  local e_size c_size limit
  e_size=$(stat -c %s "$work/e.json")
  c_size=$(stat -c %s "$work/c.cdx.json")
  limit=$((e_size / 1024 + 1))
  if [ $((limit * 1024)) -ge "$c_size" ]; then
    fail "the CBOM ($c_size bytes) is not larger than the evidence ($e_size bytes)"
  else
    run $limit "$agent" -system-store=false -pem-dir ../certs -out new.json -cbom c.cdx.json
    expect "agent: CBOM write fails" 1 "Could not write output: write c.cdx.json: " e.json new.json
  fi
  local option
  for option in -cbom -html; do
    run 8 "$report" $option limited.out e.json
    expect "report $option: write fails" 1 "Could not write output: write limited.out: " e.json
    run 0 "$report" $option e.json e.json
    expect "report $option: existing" 1 "Could not write output: open e.json: " e.json
    run 0 "$report" $option nul.out e.json
    expect "report $option: device" 1 "Could not write output: open nul.out: not a regular file on a disk" e.json
  done
  run 0 "$report" -cbom new.cdx.json -html e.json e.json
  expect "report: one output exists" 1 "Could not write output: open e.json: " e.json
  run 0 "$report" -cbom x.out -html x.out e.json
  expect "report: one path twice" 2 $'-cbom and -html name the same file: x.out\nUsage of ' e.json
  run 0 "$agent" -system-store=false -out new.json -cbom e.json
  expect "agent: existing CBOM" 1 "Could not write output: open e.json: " e.json
  run 0 "$agent" -system-store=false -out new.json -cbom NUL
  expect "agent: device CBOM" 1 "Could not write output: open NUL: not a regular file on a disk" e.json
  run 0 "$agent" -system-store=false -out x.json -cbom x.json
  expect "agent: one path twice" 2 $'-out and -cbom name the same file: x.json\nUsage of ' e.json
  # A link the host made at the path: refused, and left as it was, as is
  # the file it points to. (A dangling one wine cannot see at all: neither
  # its file queries nor its rename find it, while Windows counts any link
  # as an existing name. The host's build checks those.)
  rm -rf "$work/run" && mkdir -p "$work/run" && printf 'keep\r\n' >"$work/run/old.json"
  ln -s old.json "$work/run/link.json"
  for exe in agent report; do
    if [ $exe = agent ]; then
      (cd "$work/run" && "${emulator[@]}" "$agent" -system-store=false -out new.json -cbom link.json \
        >"$work/out" 2>"$work/err")
    else
      (cd "$work/run" && "${emulator[@]}" "$report" -html link.json ../e.json >"$work/out" 2>"$work/err")
    fi
    rc=$?
    expect "$exe: link at the path" 1 "Could not write output: open link.json: " link.json old.json
    [ "$(readlink "$work/run/link.json")" = old.json ] || fail "$exe: the link was replaced"
    [ "$(cat "$work/run/old.json")" = $'keep\r' ] || fail "$exe: the link's target changed"
  done

  [ $bad -eq 0 ] && echo "ok: outputs under ${emulator[*]}"
  return $bad
}

case "${1:-}" in
  imports) shift; check_imports "$@" ;;
  outputs) shift; check_outputs "$@" ;;
  version) shift; check_version "$@" ;;
  agent) shift; check_agent "$@" ;;
  same-evidence) shift; check_same_evidence "$@" ;;
  same-cbom) shift; check_same_cbom "$@" ;;
  openssl-dirs) shift; check_openssl_dirs "$@" ;;
  *)
    echo "usage: $0 imports OBJDUMP EXE | version EXE EMULATOR... | agent EXE EMULATOR..." >&2
    echo "       $0 same-evidence EXE HOST_AGENT EMULATOR... | openssl-dirs LIBCRYPTO EXE" >&2
    echo "       $0 same-cbom EXE HOST_REPORT HOST_AGENT EMULATOR..." >&2
    echo "       $0 outputs AGENT REPORT EMULATOR..." >&2
    exit 2 ;;
esac
