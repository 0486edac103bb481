#!/usr/bin/env bash
# End-to-end checks of the built agent: exit statuses, console bytes and the
# evidence file.
#   agent_test.sh AGENT [EMULATOR...]
# With an emulator (such as wine) the agent runs as EMULATOR... AGENT, and
# the checks that need the host's own file system semantics are skipped.
source "$(dirname "$0")/lib.sh"

agent=$(abspath "$1")
shift
emulator=("$@")

# run NAME ARGS...: runs the agent in a fresh, empty directory $dir and
# keeps its standard output, standard error and exit status in $out, $err
# and $rc. $dir is left for the checks that follow.
case_no=0
run() {
  name=$1
  shift
  case_no=$((case_no + 1))
  dir=$work/case$case_no
  out=$work/case$case_no.stdout
  err=$work/case$case_no.stderr
  mkdir -p "$dir"
  (cd "$dir" && "${emulator[@]}" "$agent" "$@" >"$out" 2>"$err")
  rc=$?
}

# expect_rc WANT
expect_rc() {
  if [ "$rc" -eq "$1" ]; then pass; else fail "$name: exit status $rc, want $1"; fi
}

# expect_bytes FILE WANT: the file holds exactly the bytes of WANT.
expect_bytes() {
  local want=$work/want
  printf '%s' "$2" >"$want"
  if cmp -s "$1" "$want"; then
    pass
  else
    fail "$name: $(basename "$1") differs"
    echo "  got:  $(od -c "$1" | head -5)"
    echo "  want: $(od -c "$want" | head -5)"
  fi
}

# expect_prefix FILE WANT: the file begins with WANT and ends in a line feed.
expect_prefix() {
  local size=${#2}
  if [ "$(head -c "$size" "$1")" = "$2" ] && [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ]; then
    pass
  else
    fail "$name: $(basename "$1") does not begin with '$2' or does not end in a line feed"
    od -c "$1" | head -5
  fi
}

# expect_files WANT...: the names in the case directory, sorted.
expect_files() {
  local got want
  got=$(cd "$dir" && ls -A | tr '\n' ' ')
  want=$(printf '%s ' "$@")
  [ "$#" -eq 0 ] && want=""
  if [ "$got" = "$want" ]; then pass; else fail "$name: files '$got', want '$want'"; fi
}

# The usage listing after its first line, which names the program as typed.
usage_options=$'  -authorized
    \tConfirm authorization before any network TLS probe
  -cbom string
    \tAlso write a CycloneDX 1.7 CBOM of this run to this local path; never overwrites an existing file
  -format string
    \tjson or csv; use .csv extension for CSV output (default "json")
  -out string
    \tLocal output path; never overwrites an existing file (default "korvanel-evidence.json")
  -pem-dir string
    \tExplicitly authorized directory containing public certificates (.pem/.crt/.cer)
  -system-store
    \tInventory public certificates in local OS stores (read-only) (default true)
  -targets string
    \tPlain text file of explicitly authorized TLS host:port endpoints, max 100
  -version
    \tPrint version
'

# expect_usage_after FILE LINES: the file holds LINES (the message lines
# before the listing), then the usage listing.
expect_usage_after() {
  if [ "${#emulator[@]}" -eq 0 ]; then
    expect_bytes "$1" "$2Usage of $agent:"$'\n'"$usage_options"
  else
    local lines
    lines=$(printf '%s' "$2" | wc -l)
    expect_bytes <(tail -n +$((lines + 2)) "$1") "$usage_options"
    expect_prefix "$1" "$2Usage of "
  fi
}

header='service,protocol,suite,algorithm,source,fingerprint,evidence
'
version_line=$'Korvanel Local Agent 0.1.0\n'

# --- version ------------------------------------------------------------------
for args in "-version" "-version -format xml" "-format=xml --version=true" "-version -out ''"; do
  eval "run 'version: $args' $args"
  expect_rc 0
  expect_bytes "$out" "$version_line"
  expect_bytes "$err" ""
  expect_files
done

# --- option errors and refusals -----------------------------------------------
run "upper-case format" -system-store=false -format JSON
expect_rc 2
expect_bytes "$out" ""
expect_bytes "$err" $'format must be json or csv\n'
expect_files

printf '127.0.0.1:1\n' >"$work/targets.txt"
for args in "-targets $work/targets.txt" \
  "-system-store=false -targets $work/targets.txt" \
  "-system-store=false -targets $work/targets.txt word -authorized" \
  "-targets $work/targets.txt -- -authorized" \
  "-targets $work/targets.txt -authorized=false"; do
  eval "run 'unauthorized: $args' $args"
  expect_rc 2
  expect_bytes "$out" ""
  expect_bytes "$err" $'Refusing network probes: -authorized is required.\n'
  expect_files
done

run "bad boolean" -system-store=no
expect_rc 2
expect_bytes "$out" ""
expect_usage_after "$err" $'invalid boolean value "no" for -system-store: parse error\n'
expect_files

run "undefined option" -system-store=false -x
expect_rc 2
expect_bytes "$out" ""
expect_usage_after "$err" $'flag provided but not defined: -x\n'
expect_files

run "missing value" -system-store=false -out
expect_rc 2
expect_usage_after "$err" $'flag needs an argument: -out\n'
expect_files

for arg in -h -help --help; do
  run "help: $arg" -system-store=false "$arg"
  expect_rc 0
  expect_bytes "$out" ""
  expect_usage_after "$err" ""
  expect_files
done

# --- runs that write ------------------------------------------------------------
json_re='^\{"tool":"Korvanel Local Agent","version":"0\.1\.0","scannedAt":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z","platform":"[a-z0-9]+/[a-z0-9]+","assets":null\}$'

before=$(date -u +%s)
run "nothing found" -system-store=false -out e.json
after=$(date -u +%s)
expect_rc 0
expect_bytes "$out" $'Wrote 0 cryptographic asset records to e.json; warnings: 0\n'
expect_bytes "$err" ""
expect_files e.json
if [ "$(wc -l <"$dir/e.json")" -eq 1 ] && grep -Eq "$json_re" "$dir/e.json" &&
  [ "$(tail -c 1 "$dir/e.json" | od -An -tx1 | tr -d ' ')" = 0a ]; then
  pass
else
  fail "$name: evidence file"
  od -c "$dir/e.json" | head
fi
stamp=$(sed -E 's/.*"scannedAt":"([^"]*)".*/\1/' "$dir/e.json")
stamp_s=$(date -u -d "$stamp" +%s 2>/dev/null || echo 0)
if [ "$stamp_s" -ge "$before" ] && [ "$stamp_s" -le "$after" ]; then
  pass
else
  fail "$name: scannedAt $stamp is not the UTC time of the run ($before..$after)"
fi
if [ "${#emulator[@]}" -eq 0 ]; then
  case "$(uname -s)/$(uname -m)" in
    Linux/x86_64) want_platform=linux/amd64 ;;
    Linux/aarch64) want_platform=linux/arm64 ;;
    *) want_platform= ;;
  esac
  if [ -n "$want_platform" ]; then
    if grep -q "\"platform\":\"$want_platform\"" "$dir/e.json"; then pass; else fail "$name: platform"; fi
  fi
  mode=$(stat -c %a "$dir/e.json")
  if [ "$mode" = 600 ]; then pass; else fail "$name: mode $mode, want 600"; fi
fi

run "options after --" -system-store=false -- -out x.json
expect_rc 0
expect_bytes "$out" $'Wrote 0 cryptographic asset records to korvanel-evidence.json; warnings: 0\n'
expect_files korvanel-evidence.json

# "false" is not the value of -system-store but the first word after the
# options: the store stays on and the -out after it takes no effect.
run "yes/no option takes no separate value" -system-store false -out x.json
expect_rc 0
expect_bytes "$err" ""
expect_files korvanel-evidence.json

run "path as passed" -system-store=false --out=./sub/../e.json -out ./e.json
expect_rc 0
expect_bytes "$out" $'Wrote 0 cryptographic asset records to ./e.json; warnings: 0\n'
expect_files e.json

run "csv under the default name" -system-store=false -format csv
expect_rc 0
expect_bytes "$out" $'Wrote 0 cryptographic asset records to korvanel-evidence.json; warnings: 0\n'
expect_bytes "$dir/korvanel-evidence.json" "$header"
expect_files korvanel-evidence.json

# --- runs that must not write -------------------------------------------------
mkdir -p "$work/case$((case_no + 1))"
printf 'previous\r\nrun\0\377' >"$work/case$((case_no + 1))/old.json"
cp "$work/case$((case_no + 1))/old.json" "$work/old.copy"
run "existing output" -system-store=false -out old.json
expect_rc 1
expect_bytes "$out" ""
if [ "${#emulator[@]}" -eq 0 ]; then
  expect_bytes "$err" $'Could not write output: open old.json: File exists\n'
else
  expect_prefix "$err" "Could not write output: open old.json: "
fi
if cmp -s "$dir/old.json" "$work/old.copy"; then pass; else fail "$name: file changed"; fi

run "missing directory" -system-store=false -format csv -out no/such.csv
expect_rc 1
expect_bytes "$out" ""
if [ "${#emulator[@]}" -eq 0 ]; then
  expect_bytes "$err" $'Could not write output: open no/such.csv: No such file or directory\n'
else
  expect_prefix "$err" "Could not write output: open no/such.csv: "
fi
expect_files

if [ "${#emulator[@]}" -eq 0 ]; then
  mkdir -p "$work/case$((case_no + 1))"
  ln -s target.json "$work/case$((case_no + 1))/link.json"
  run "dangling symbolic link" -system-store=false -out link.json
  expect_rc 1
  expect_bytes "$err" $'Could not write output: open link.json: File exists\n'
  expect_files link.json

  # A umask that takes the owner's bits away does not make the file unusable.
  case_no=$((case_no + 1))
  dir=$work/case$case_no
  name="restrictive umask"
  mkdir -p "$dir"
  (cd "$dir" && umask 0277 && "$agent" -system-store=false -out u.json >/dev/null 2>&1)
  mode=$(stat -c %a "$dir/u.json" 2>/dev/null)
  if [ "$mode" = 600 ]; then pass; else fail "$name: mode $mode, want 600"; fi

  # Every library is linked in statically: no shared OpenSSL.
  name="no shared OpenSSL"
  if ldd "$agent" 2>&1 | grep -Eq 'libssl|libcrypto'; then
    fail "$name: $(ldd "$agent" | grep -E 'libssl|libcrypto')"
  else
    pass
  fi
fi

# --- a certificate directory end to end ---------------------------------------
# A directory that cannot be read is a warning, not a clean run that found
# nothing.
run "unreadable certificate directory" -system-store=false -out inv.json -pem-dir "$work/no such dir"
expect_rc 0
expect_bytes "$out" $'Wrote 0 cryptographic asset records to inv.json; warnings: 1\n'
if grep -qF '"assets":null,"warnings":["Certificate directory read: lstat '"$work/no such dir"': ' "$dir/inv.json"; then
  pass
else
  fail "$name: $(head -c 300 "$dir/inv.json")"
fi

if command -v openssl >/dev/null 2>&1; then
  certs=$work/certs
  mkdir -p "$certs/sub"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/k.pem" \
    -subj "/O=Example, Inc./C=US" -days 30 -out "$certs/sub/c.pem" >/dev/null 2>&1
  cp "$work/k.pem" "$certs/key.pem"
  fingerprint=$(openssl x509 -in "$certs/sub/c.pem" -outform DER | sha256sum | cut -d' ' -f1)
  run "certificate directory" -system-store=false -format csv -out inv.csv -pem-dir "$certs"
  expect_rc 0
  expect_bytes "$out" $'Wrote 1 cryptographic asset records to inv.csv; warnings: 0\n'
  expect_bytes "$dir/inv.csv" "$header"'Selected certificate directory: c.pem,X.509 certificate,Not applicable,ECDSA-P-256,Selected certificate directory,'"$fingerprint"',"public-certificate; subject=O=Example\, Inc.,C=US; not-after='"$(date -u -d '+30 days' +%Y-%m-%d)"'; trust=not-verified"
'

  if [ "${#emulator[@]}" -eq 0 ]; then
    # The store listing, from a stand-in powershell.exe first on PATH: the
    # same certificate twice is one record, sorted after the directory's.
    mkdir -p "$work/bin"
    b64=$(openssl x509 -in "$certs/sub/c.pem" -outform DER | base64 -w0)
    printf '#!/bin/sh\nprintf "%%s\\r\\n%%s\\n" %s %s\n' "$b64" "$b64" >"$work/bin/powershell.exe"
    chmod +x "$work/bin/powershell.exe"
    evidence='"public-certificate; subject=O=Example\, Inc.,C=US; not-after='"$(date -u -d '+30 days' +%Y-%m-%d)"'; trust=not-verified"'
    PATH=$work/bin:$PATH run "store and directory" -format csv -out inv.csv -pem-dir "$certs"
    expect_rc 0
    expect_bytes "$out" $'Wrote 2 cryptographic asset records to inv.csv; warnings: 0\n'
    expect_bytes "$dir/inv.csv" "$header"'Selected certificate directory: c.pem,X.509 certificate,Not applicable,ECDSA-P-256,Selected certificate directory,'"$fingerprint,$evidence"'
Windows Certificate Store,X.509 certificate,Not applicable,ECDSA-P-256,Windows Certificate Store,'"$fingerprint,$evidence"'
'
  fi

  if [ "${#emulator[@]}" -eq 0 ]; then
    # No configuration file is ever loaded: one named by OPENSSL_CONF that
    # would block on opening (a FIFO without a writer) must not be opened.
    mkfifo "$work/openssl.cnf"
    case_no=$((case_no + 1))
    dir=$work/case$case_no
    name="no OpenSSL configuration file"
    mkdir -p "$dir"
    if (cd "$dir" && OPENSSL_CONF=$work/openssl.cnf timeout 20 "$agent" -system-store=false \
      -pem-dir "$certs" -out c.json >/dev/null 2>&1); then
      pass
    else
      fail "$name: the agent did not finish (status $?)"
    fi
  fi
fi

# --- the CBOM beside the evidence ------------------------------------------------

if [ -n "${certs:-}" ]; then
  for format in json csv; do
    run "evidence without -cbom ($format)" -system-store=false -format $format -out e.$format \
      -pem-dir "$certs"
    expect_rc 0
    without_stamp "$dir/e.$format" >"$work/plain.$format"
    plain_out=$(cat "$out")
    run "evidence with -cbom ($format)" -system-store=false -format $format -out e.$format \
      -pem-dir "$certs" -cbom e.cdx.json
    expect_rc 0
    expect_bytes "$out" "$plain_out"$'\n'
    expect_bytes "$err" ""
    expect_files e.cdx.json e.$format
    if cmp -s <(without_stamp "$dir/e.$format") "$work/plain.$format"; then
      pass
    else
      fail "$name: the evidence differs from a run without -cbom"
    fi
    if grep -q "$fingerprint" "$dir/e.cdx.json"; then pass; else fail "$name: fingerprint not in the CBOM"; fi
    expect_valid_cbom "$dir/e.cdx.json"
    if [ "${#emulator[@]}" -eq 0 ]; then
      mode=$(stat -c %a "$dir/e.cdx.json")
      if [ "$mode" = 600 ]; then pass; else fail "$name: CBOM mode $mode, want 600"; fi
    fi
  done

  # An output path that could not be created is refused before any
  # collector runs: no evidence, nothing probed, and a store stand-in that
  # leaves a mark when it runs stays unrun (on the host). The evidence path
  # alone is looked at only once everything has been collected.
  mkdir -p "$work/marking-bin"
  printf '#!/bin/sh\n: >"%s"\n' "$work/store-ran" >"$work/marking-bin/powershell.exe"
  chmod +x "$work/marking-bin/powershell.exe"
  mkdir -p "$work/case$((case_no + 1))"
  printf 'previous' >"$work/case$((case_no + 1))/old.cdx.json"
  rm -f "$work/store-ran"
  PATH=$work/marking-bin:$PATH run "existing CBOM" -out e.json -pem-dir "$certs" \
    -targets "$work/targets.txt" -authorized -cbom old.cdx.json
  expect_rc 1
  expect_bytes "$out" ""
  if [ "${#emulator[@]}" -eq 0 ]; then
    expect_bytes "$err" $'Could not write output: open old.cdx.json: File exists\n'
    if [ -e "$work/store-ran" ]; then fail "$name: the store collector ran"; else pass; fi
  else
    expect_prefix "$err" "Could not write output: open old.cdx.json: "
  fi
  expect_bytes "$dir/old.cdx.json" "previous"
  expect_files old.cdx.json

  if [ "${#emulator[@]}" -eq 0 ]; then
    mkdir -p "$work/case$((case_no + 1))"
    printf 'previous' >"$work/case$((case_no + 1))/old.json"
    rm -f "$work/store-ran"
    PATH=$work/marking-bin:$PATH run "existing evidence path" -out old.json -cbom c.cdx.json
    expect_rc 1
    expect_bytes "$err" $'Could not write output: open old.json: File exists\n'
    if [ -e "$work/store-ran" ]; then pass; else fail "$name: the collectors did not run"; fi
    expect_bytes "$dir/old.json" "previous"
    expect_files old.json
  fi

  run "CBOM path is the evidence path" -system-store=false -out e.json -cbom e.json
  expect_rc 2
  expect_bytes "$out" ""
  expect_usage_after "$err" $'-out and -cbom name the same file: e.json\n'
  expect_files

  run "CBOM in a missing directory" -system-store=false -format csv -out e.csv -cbom no/c.json
  expect_rc 1
  if [ "${#emulator[@]}" -eq 0 ]; then
    expect_bytes "$err" $'Could not write output: open no/c.json: No such file or directory\n'
  else
    expect_prefix "$err" "Could not write output: open no/c.json: "
  fi
  expect_files

  if [ "${#emulator[@]}" -eq 0 ]; then
    for target in target.cdx.json e.json; do
      mkdir -p "$work/case$((case_no + 1))"
      ln -s $target "$work/case$((case_no + 1))/link.cdx.json"
      run "CBOM through a link to $target" -system-store=false -out e.json -cbom link.cdx.json
      expect_rc 1
      expect_bytes "$err" $'Could not write output: open link.cdx.json: File exists\n'
      expect_files link.cdx.json
      if [ "$(readlink "$dir/link.cdx.json")" = $target ]; then pass; else fail "$name: link changed"; fi
    done

    # A CBOM whose write fails part-way (a file-size limit between the
    # evidence's size and the CBOM's) leaves nothing at its path and no
    # temporary file; the evidence file written before it stays.
    if [ -d /etc/ssl/certs ]; then
      run "CBOM of the system's certificates" -system-store=false -pem-dir /etc/ssl/certs \
        -out e.json -cbom c.cdx.json
      expect_rc 0
      e_size=$(stat -c %s "$dir/e.json")
      c_size=$(stat -c %s "$dir/c.cdx.json")
      limit=$((e_size / 1024 + 1))
      if [ $((limit * 1024)) -ge "$c_size" ]; then
        fail "$name: the CBOM ($c_size bytes) is not larger than the evidence ($e_size bytes)"
      else
        case_no=$((case_no + 1))
        dir=$work/case$case_no
        name="CBOM write fails part-way"
        mkdir -p "$dir"
        (cd "$dir" && ulimit -f $limit && trap '' XFSZ && exec "$agent" -system-store=false \
          -pem-dir /etc/ssl/certs -out e.json -cbom c.cdx.json >"$work/limited.out" 2>"$work/limited.err")
        rc=$?
        expect_rc 1
        expect_bytes "$work/limited.out" ""
        expect_bytes "$work/limited.err" $'Could not write output: write c.cdx.json: File too large\n'
        expect_files e.json
        if [ "$(stat -c %s "$dir/e.json")" = "$e_size" ]; then pass; else fail "$name: evidence size"; fi
      fi
    fi
  fi
fi

# The machine's own certificates and a loopback server that accepts only the
# hybrid post-quantum group, with the OpenSSL 3.5 command-line program that
# KORVANEL_TEST_OPENSSL names (the host's build only).
if [ "${#emulator[@]}" -eq 0 ] && [ -x "${KORVANEL_TEST_OPENSSL:-}" ] && [ -d /etc/ssl/certs ]; then
  name="hybrid-group server"
  ossl() { OPENSSL_CONF=/dev/null "$KORVANEL_TEST_OPENSSL" "$@"; }
  ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/srv.key" \
    -subj /CN=srv.test -days 30 -out "$work/srv.pem" >/dev/null 2>&1
  ossl s_server -accept 127.0.0.1:0 -cert "$work/srv.pem" -key "$work/srv.key" \
    -groups X25519MLKEM768 -naccept 1 -www </dev/null >"$work/s_server.out" 2>&1 &
  server=$!
  port=
  for _ in $(seq 50); do
    port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/s_server.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    fail "$name: the server did not start: $(head -3 "$work/s_server.out")"
  else
    printf '127.0.0.1:%s\n' "$port" >"$work/hybrid.txt"
    run "hybrid-group server" -system-store=false -pem-dir /etc/ssl/certs \
      -targets "$work/hybrid.txt" -authorized -out HOST01.json -cbom HOST01.cdx.json
    expect_rc 0
    if grep -q '"warnings"' "$dir/HOST01.json"; then fail "$name: warnings in the evidence"; else pass; fi
    if grep -q '"X25519MLKEM768"' "$dir/HOST01.cdx.json"; then
      pass
    else
      fail "$name: the CBOM does not name X25519MLKEM768"
    fi
    expect_valid_cbom "$dir/HOST01.cdx.json"
  fi
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
fi

# --- the machine's own certificate directories --------------------------------
if [ "${#emulator[@]}" -eq 0 ] && [ -d /etc/ssl/certs ]; then
  # /etc/ssl/certs holds one link per certificate: each is read through the
  # link and recorded under the link's own name.
  run "system certificate links" -system-store=false -format csv -out c.csv -pem-dir /etc/ssl/certs
  expect_rc 0
  missing=0
  links=0
  for link in /etc/ssl/certs/*.pem; do
    [ -L "$link" ] && [ -r "$link" ] || continue
    links=$((links + 1))
    grep -q "^Selected certificate directory: $(basename "$link")," "$dir/c.csv" ||
      missing=$((missing + 1))
  done
  if [ "$links" -gt 0 ] && [ "$missing" -eq 0 ]; then pass; else fail "$name: $missing of $links links not recorded"; fi
fi
if [ "${#emulator[@]}" -eq 0 ] && [ -d /usr/share/ca-certificates ]; then
  files=$(find /usr/share/ca-certificates -type f -name '*.crt' | wc -l)
  run "one record per certificate file" -system-store=false -format csv -out c.csv \
    -pem-dir /usr/share/ca-certificates
  expect_rc 0
  expect_bytes "$out" "Wrote $files cryptographic asset records to c.csv; warnings: 0"$'\n'
fi

finish
