#!/usr/bin/env bash
# korvanel-report over the agent's own CBOMs, from real agent runs: alone,
# beside the same machine's evidence (nothing counted twice, the CBOM's
# facts win, in any order), under an explicit machine name, and the CBOMs
# it refuses.
#   agent_cbom_test.sh AGENT REPORT
# KORVANEL_TEST_OPENSSL names an OpenSSL 3.5 program for the post-quantum
# certificate; KORVANEL_CBOM_VALIDATOR the CycloneDX validator's validate.mjs.
source "$(dirname "$0")/lib.sh"
agent=$(abspath "$1")
report=$(abspath "$2")
# count FILE PATTERN: how many times the pattern occurs in the file.
count() { grep -o "$2" "$1" | wc -l; }

openssl=${KORVANEL_TEST_OPENSSL:-openssl}
ossl() { OPENSSL_CONF=/dev/null "$openssl" "$@"; }
mkdir -p "$work/certs" "$work/run"
ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/k1.pem" \
  -subj /CN=ecdsa.test -days 30 -out "$work/certs/ec.pem" >/dev/null 2>&1
ossl req -x509 -newkey ed448 -nodes -keyout "$work/k2.pem" \
  -subj /CN=ed448.test -days 30 -out "$work/certs/ed448.pem" >/dev/null 2>&1
pq=0
if ossl genpkey -algorithm ML-DSA-65 -out "$work/k3.pem" >/dev/null 2>&1; then
  ossl req -x509 -key "$work/k3.pem" -subj /CN=mldsa.test -days 30 \
    -out "$work/certs/mldsa.pem" >/dev/null 2>&1 && pq=1
fi
cp "$work/certs/ec.pem" "$work/certs/ec-again.pem"

cd "$work/run" || exit 1
"$agent" -system-store=false -pem-dir ../certs -out HOST01.json -cbom HOST01.cdx.json >/dev/null ||
  fail "agent run HOST01"
"$agent" -system-store=false -pem-dir ../certs -format csv -out HOST02.csv >/dev/null ||
  fail "agent run HOST02"

name="the CBOM alone"
"$report" -cbom cbom-only.json HOST01.cdx.json >out 2>err
rc=$?
if [ $rc -eq 0 ] && [ ! -s err ]; then pass; else fail "$name: status $rc: $(cat err)"; fi
want_certs=$((2 + pq))
if grep -qF "Wrote cbom-only.json: 1 machines (0 with coverage gaps, 0 with coverage unknown), $want_certs certificates (2 quantum-vulnerable, $pq quantum-resistant, 0 unknown), 0 TLS endpoints (key exchange: 0 quantum-vulnerable, 0 quantum-resistant, 0 unknown);" out; then
  pass
else
  fail "$name: summary $(cat out)"
fi
# The CBOM records the machine's own host name, which names the machine.
host=$(hostname)
# The machine is a device component of its own, which the occurrences name.
if grep -qF "{\"type\":\"device\",\"bom-ref\":\"machine/$host\",\"name\":\"$host\"" cbom-only.json &&
  grep -qF "\"location\":\"machine/$host\"" cbom-only.json; then
  pass
else
  fail "$name: machine"
fi
if [ $pq -eq 1 ]; then
  if grep -q '"bom-ref":"crypto/algorithm/ML-DSA-65"' cbom-only.json; then pass; else fail "$name: ML-DSA-65"; fi
fi
if grep -q '"serialNumber"' cbom-only.json; then pass; else fail "$name: no serial numbers"; fi
expect_valid_cbom cbom-only.json "$name"

name="the evidence alone"
"$report" -cbom evidence-only.json HOST01.json >out 2>&1 || fail "$name: $(cat out)"
if grep -qF "(1 quantum-vulnerable, 0 quantum-resistant, $((1 + pq)) unknown)" out; then pass; else fail "$name: summary $(cat out)"; fi

name="the same bom-refs from either"
refs() { grep -o '"bom-ref":"crypto/certificate/[^"]*"' "$1" | sort; }
if [ -n "$(refs evidence-only.json)" ] && [ "$(refs evidence-only.json)" = "$(refs cbom-only.json)" ]; then
  pass
else
  fail "$name: the certificates' bom-refs differ"
fi

name="CBOM and evidence of one machine"
"$report" -cbom both.json HOST01.json HOST01.cdx.json >out 2>&1 || fail "$name: $(cat out)"
"$report" -cbom both-reversed.json HOST01.cdx.json HOST01.json >/dev/null 2>&1 || fail "$name: reversed"
if cmp -s both.json both-reversed.json; then pass; else fail "$name: the order of the inputs shows"; fi
# The same facts as the CBOM alone: the evidence adds nothing new and
# counts nothing twice.
if cmp -s both.json cbom-only.json; then pass; else fail "$name: differs from the CBOM alone"; fi
if [ "$(count both.json "\"location\":\"machine/$host\"")" = "$(count HOST01.cdx.json '"location":"machine/HOST01"')" ]; then
  pass
else
  fail "$name: occurrences counted twice"
fi
if grep -q '"crypto/algorithm/unknown"' both.json; then fail "$name: an unknown key is left"; else pass; fi
expect_valid_cbom both.json "$name"
expect_valid_cbom both-reversed.json "$name"

name="a fleet of a CBOM and another machine's evidence"
"$report" -cbom fleet.json HOST01.cdx.json HOST02.csv HOST01.json >out 2>&1 || fail "$name: $(cat out)"
if grep -qF "Wrote fleet.json: 2 machines (0 with coverage gaps, 1 with coverage unknown), $want_certs certificates (2 quantum-vulnerable, $pq quantum-resistant, 0 unknown)" out; then
  pass
else
  fail "$name: summary $(cat out)"
fi
expect_valid_cbom fleet.json "$name"
# The same three files in a folder: the same CBOM.
mkdir -p folder
cp HOST01.cdx.json HOST02.csv HOST01.json folder/
"$report" -cbom folder.json folder >/dev/null 2>&1 || fail "$name: folder"
if cmp -s folder.json fleet.json; then pass; else fail "$name: a folder gives another CBOM"; fi

name="levels an input claims"
# The ECDSA-P-256 key relabelled, as an edited file or an agent with another
# table would: the fleet's CBOM stays byte for byte the same, in either
# order, and the other machine's copy of the key stays quantum-vulnerable.
p256='"bom-ref":"crypto/algorithm/ECDSA-P-256"'
sed -e "s|\($p256[^}]*\"nistQuantumSecurityLevel\":\)0|\15|" \
  -e "s|\($p256[^]]*\"value\":\)\"quantum-vulnerable\"|\1\"quantum-resistant\"|" \
  HOST01.cdx.json >relabelled.cdx.json
if grep -q "$p256[^}]*\"nistQuantumSecurityLevel\":5" relabelled.cdx.json &&
  grep -q "$p256[^]]*\"value\":\"quantum-resistant\"" relabelled.cdx.json; then
  pass
else
  fail "$name: the edit did not apply"
fi
"$report" -cbom claimed.json relabelled.cdx.json HOST02.csv >out 2>&1 || fail "$name: $(cat out)"
"$report" -cbom claimed-reversed.json HOST02.csv relabelled.cdx.json >/dev/null 2>&1 ||
  fail "$name: reversed"
"$report" -cbom unclaimed.json HOST01.cdx.json HOST02.csv >/dev/null 2>&1 || fail "$name: unedited"
if cmp -s claimed.json unclaimed.json && cmp -s claimed-reversed.json unclaimed.json; then
  pass
else
  fail "$name: a claimed level changed the fleet's CBOM"
fi
if grep -qF "(2 quantum-vulnerable, $pq quantum-resistant, 0 unknown)" out; then pass; else fail "$name: summary $(cat out)"; fi

name="an explicit machine name"
"$report" -cbom named.json OTHER=HOST01.cdx.json >/dev/null 2>&1 || fail "$name"
if grep -qF '"bom-ref":"machine/OTHER","name":"OTHER"' named.json && ! grep -q 'HOST01' named.json; then
  pass
else
  fail "$name: the machine is not OTHER"
fi

name="korvanel-report's own CBOM"
# Passed over with a note: alone it leaves nothing to read.
"$report" -cbom again.json fleet.json >out 2>err
rc=$?
if [ $rc -eq 1 ] && [ ! -e again.json ] &&
  grep -qx 'Passed over: fleet.json: a CBOM of korvanel-report (its own output), not evidence' err &&
  grep -qx 'Nothing written: no evidence files among the inputs' err; then
  pass
else
  fail "$name: status $rc: $(cat err)"
fi
"$report" -cbom beside.json fleet.json HOST02.csv >out 2>err
if [ $? -eq 0 ] && ! grep -q 'korvanel:skipped' beside.json && grep -q 'skipped inputs: 0;' out; then
  pass
else
  fail "$name: beside evidence: $(cat err)"
fi
name="a CBOM of another tool"
sed 's/"name":"korvanel-report"/"name":"other-tool"/' fleet.json >other.json
"$report" -cbom x.json other.json >out 2>err
rc=$?
if [ $rc -eq 1 ] && [ ! -e x.json ] &&
  grep -q '^Bad input: other.json: metadata.tools: a CBOM of other-tool, not of Korvanel Local Agent' err; then
  pass
else
  fail "$name: status $rc: $(cat err)"
fi
"$report" -skip-bad -cbom skipped.json other.json HOST02.csv >out 2>err
if [ $? -eq 0 ] && grep -q 'korvanel:skipped' skipped.json; then pass; else fail "$name: -skip-bad"; fi

name="a CBOM of another version or shape"
sed 's/"specVersion":"1.7"/"specVersion":"1.6"/' HOST01.cdx.json >old.json
sed 's/"assetType":"certificate"/"assetType":"private-key"/' HOST01.cdx.json >shape.json
sed 's/"bom-ref":"crypto\/certificate\/sha256:\(.\)/"bom-ref":"crypto\/certificate\/sha256:x/' HOST01.cdx.json >ref.json
sed "s/\"bom-ref\":\"crypto\/certificate\/[^\"]*\",\"name\":\"/&$(printf '%0141d' 0)/" HOST01.cdx.json >subject.json
for bad in "old.json|specVersion: CycloneDX 1.6, not 1.7" \
  "shape.json|cryptoProperties.assetType: \"private-key\" is not written by the agent" \
  "ref.json|bom-ref does not match the fingerprint" \
  "subject.json|name: longer than the agent's 140 bytes"; do
  file=${bad%%|*} want=${bad#*|}
  "$report" -cbom x.json "$file" >out 2>err
  rc=$?
  if [ $rc -eq 1 ] && grep -qF "$want" err && [ ! -e x.json ]; then pass; else fail "$name: $file: status $rc: $(cat err)"; fi
done

finish
