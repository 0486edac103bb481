#!/usr/bin/env bash
# Builds a report with korvanel-report from a fleet of evidence files and
# checks it in headless chromium (check_report.js): figures, rows and bars
# against what fleet.js works out from the same files, no request, no
# console error, no element from a value; screenshots under SHOTS.
#
#   browser_test.sh synthetic|hostile WORK SHOTS REPORT
#   browser_test.sh agent|owned|checker WORK SHOTS REPORT AGENT OPENSSL
#
# Each report comes with its work list (-worklist), checked row by row.
# synthetic: 400 machines sharing 300 certificates, half in CSV (long tables
#            are cut). hostile: values written by strangers. checker: the
#            browser check must catch a report and a work list altered in
#            many ways (the work list of the hostile fleet and of an owned
#            one).
# agent: evidence from real runs of the agent built in the same tree: a
#        certificate directory made with OPENSSL (RSA, ECDSA, Ed25519,
#        ML-DSA keys, a subject with markup), a TLS endpoint on loopback,
#        and this machine's own certificate directories.
# owned: certificates whose roles only the agent's -cbom records: a root of
#        the organisation's own with the CA and leaves it issued, a weak
#        root, a self-signed leaf; one machine's run with its CBOM, another's
#        with evidence alone.
set -euo pipefail
kind=$1 work=$2 shots=$3 report=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/in" "$shots"

make_agent_fleet() {
  local agent=$1 openssl=$2 certs=$work/certs
  mkdir -p "$certs/sub"
  # The pinned OpenSSL has no configuration of its own; req needs one.
  printf '[req]\ndistinguished_name=dn\n[dn]\n' >"$work/openssl.cnf"
  export OPENSSL_CONF=$work/openssl.cnf
  local n=0
  mk() {  # mk DAYS SUBJECT KEY-ARGS...
    local days=$1 subj=$2; shift 2
    n=$((n + 1))
    "$openssl" req -x509 -nodes -newkey "$@" -keyout "$work/key$n.pem" -subj "$subj" \
      -days "$days" -out "$certs/c$n.pem" >/dev/null 2>&1
  }
  mk 4000 '/CN=Long RSA Root/O=Example' rsa:2048
  mk 6000 '/CN=RSA 3072 Intermediate' rsa:3072
  mk 30 '/CN=127.0.0.1' ec -pkeyopt ec_paramgen_curve:P-256
  mk 9000 '/CN=Ed25519 Signer' ed25519
  mk 5000 '/CN=ML-DSA-65 Root' mldsa65
  mk 2000 '/CN=<script>alert(1)<\/script> & "quotes"/O=Tom & Jerry' ec -pkeyopt ec_paramgen_curve:P-384
  mv "$certs/c2.pem" "$certs/sub/c2.pem"

  # A TLS endpoint on loopback with the P-256 certificate.
  "$openssl" s_server -accept 127.0.0.1:0 -cert "$certs/c3.pem" -key "$work/key3.pem" \
    -naccept 1 -www </dev/null >"$work/s_server.out" 2>&1 &
  local server=$! port=""
  for _ in $(seq 50); do
    port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/s_server.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/s_server.out" >&2; kill "$server"; return 1; }
  echo "127.0.0.1:$port" >"$work/targets.txt"

  (cd "$work/in" &&
    "$agent" -system-store=false -pem-dir "$certs" -targets "$work/targets.txt" -authorized \
      -out LAB-JSON.json >/dev/null &&
    "$agent" -system-store=false -pem-dir "$certs/sub" -format csv -out LAB-CSV.csv >/dev/null)
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  # This machine's own certificate directories.
  local i=0 d
  for d in /etc/ssl/certs /usr/share/ca-certificates /etc/pki/tls/certs; do
    [ -d "$d" ] || continue
    i=$((i + 1))
    (cd "$work/in" && "$agent" -system-store=false -pem-dir "$d" -out "THIS-MACHINE-$i.json" >/dev/null)
  done
  unset OPENSSL_CONF
  if ! grep -q '"TLS 1.3"' "$work/in/LAB-JSON.json"; then
    echo "the agent recorded no TLS endpoint" >&2
    return 1
  fi
}

# Certificates with the roles an agent CBOM records: HOST-CBOM's run has
# its CBOM beside its evidence, HOST-EVIDENCE's has evidence alone, and the
# two share the root and a leaf.
make_owned_fleet() {
  local agent=$1 openssl=$2 certs=$work/certs
  mkdir -p "$certs/cbom" "$certs/evidence"
  cat >"$work/openssl.cnf" <<'EOF_CNF'
[req]
distinguished_name=dn
[dn]
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[leaf]
basicConstraints=CA:FALSE
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF_CNF
  export OPENSSL_CONF=$work/openssl.cnf
  root() {  # root NAME DAYS SUBJECT EXTENSIONS KEY-ARGS...
    local name=$1 days=$2 subj=$3 ext=$4; shift 4
    "$openssl" req -x509 -nodes -newkey "$@" -keyout "$work/$name.key" -subj "$subj" \
      -days "$days" -extensions "$ext" -out "$work/$name.pem" >/dev/null 2>&1
  }
  issue() {  # issue NAME ISSUER DAYS SUBJECT EXTENSIONS KEY-ARGS...
    local name=$1 issuer=$2 days=$3 subj=$4 ext=$5; shift 5
    "$openssl" req -nodes -newkey "$@" -keyout "$work/$name.key" -subj "$subj" \
      -out "$work/$name.csr" >/dev/null 2>&1
    "$openssl" x509 -req -in "$work/$name.csr" -CA "$work/$issuer.pem" -CAkey "$work/$issuer.key" \
      -days "$days" -extfile "$work/openssl.cnf" -extensions "$ext" -out "$work/$name.pem" \
      >/dev/null 2>&1
  }
  root own-root 5000 '/CN=Example Own Root/O=Example' ca rsa:2048
  root weak-root 3000 '/CN=Example Weak Root' ca rsa:1024
  root self-signed-leaf 4000 '/CN=self-signed.example.test' leaf ec -pkeyopt ec_paramgen_curve:P-256
  issue issuing-ca own-root 4500 '/CN=Example Issuing CA' ca rsa:3072
  issue app-leaf issuing-ca 4000 '/CN=app.example.test' leaf ec -pkeyopt ec_paramgen_curve:P-256
  issue short-leaf issuing-ca 30 '/CN=short.example.test' leaf ec -pkeyopt ec_paramgen_curve:P-384
  issue other-leaf issuing-ca 4200 '/CN=other.example.test' leaf rsa:2048
  local c
  for c in own-root weak-root self-signed-leaf issuing-ca app-leaf short-leaf; do
    cp "$work/$c.pem" "$certs/cbom/"
  done
  for c in own-root app-leaf other-leaf; do cp "$work/$c.pem" "$certs/evidence/"; done
  unset OPENSSL_CONF
  (cd "$work/in" &&
    "$agent" -system-store=false -pem-dir "$certs/cbom" -out HOST-CBOM.json \
      -cbom HOST-CBOM.cdx.json >/dev/null &&
    "$agent" -system-store=false -pem-dir "$certs/evidence" -out HOST-EVIDENCE.json >/dev/null)
}

case $kind in
  synthetic) node "$here/fleet.js" synthetic "$work/in" 400 ;;
  hostile) node "$here/fleet.js" hostile "$work/in" ;;
  checker)
    node "$here/fleet.js" hostile "$work/in"
    # The work list's alterations need trust anchors: an owned fleet of its own.
    mkdir -p "$work/owned/in"
    (work=$work/owned && make_owned_fleet "$(realpath "$5")" "$(realpath "$6")")
    ;;
  agent) make_agent_fleet "$(realpath "$5")" "$(realpath "$6")" ;;
  owned) make_owned_fleet "$(realpath "$5")" "$(realpath "$6")" ;;
  *) echo "browser_test.sh: unknown kind $kind" >&2; exit 2 ;;
esac

"$report" -html "$work/report.html" -cbom "$work/report.cdx.json" -worklist "$work/worklist.csv" \
  "$work/in" >"$work/summary.txt"
node "$here/fleet.js" expect "$work/expect.json" "$work/in"
if [ "$kind" = checker ]; then
  "$report" -worklist "$work/owned/worklist.csv" "$work/owned/in" >/dev/null
  node "$here/fleet.js" expect "$work/owned/expect.json" "$work/owned/in"
  node "$here/checker_test.js" "$work/report.html" "$work/expect.json" "$work/altered" \
    "$work/worklist.csv" "$work/owned/worklist.csv" "$work/owned/expect.json"
else
  node "$here/check_report.js" "$work/report.html" "$work/expect.json" "$shots" "$kind" \
    "$work/worklist.csv"
fi
