// Evidence fleets for the browser tests and the benchmark, and what the
// report made from them must show.
//
//   node fleet.js synthetic DIR MACHINES   a fleet of agent evidence files
//   node fleet.js hostile DIR              values written by strangers
//   node fleet.js expect OUT.json INPUT... the figures, rows and bars a
//                                          report of these inputs shows,
//                                          and the rows of its work list
//
// The expectations are worked out here from the evidence files themselves
// (and the certificate roles of the agent CBOMs beside them), apart from the
// program under test: one certificate per fingerprint, one
// occurrence per machine, service and source, one endpoint per machine,
// target, version and suite; rows and bars in the orders the report
// promises, with ties broken by the bytes of the texts.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const MAX_ROWS = 300;
const DEPRECATED_AFTER = 2030;
const DISALLOWED_AFTER = 2035;
const DASH = '\u2013';
const TOOL = 'Korvanel Local Agent';

// --- writing evidence --------------------------------------------------------

function sha256(text) {
  return crypto.createHash('sha256').update(text).digest('hex');
}

function certEvidence(subject, notAfter) {
  return `public-certificate; subject=${subject}; not-after=${notAfter}; trust=not-verified`;
}

const ENDPOINT_EVIDENCE =
  'observed-negotiated-cipher; trust=not-verified; active-probe=explicitly-authorized';

function certRecord(service, algorithm, source, fingerprint, subject, notAfter, tls) {
  return {
    service,
    protocol: tls ? tls.protocol : 'X.509 certificate',
    suite: tls ? tls.suite : 'Not applicable',
    algorithm,
    source,
    fingerprint,
    evidence: certEvidence(subject, notAfter),
  };
}

function endpointRecords(target, protocol, suite, chain) {
  const source = 'Authorized TLS target';
  const records = chain.map((c, i) => certRecord(i === 0 ? target : `${target} chain-depth-${i}`,
    c.algorithm, source, c.fingerprint, c.subject, c.notAfter, { protocol, suite }));
  records.push({ service: target, protocol, suite, algorithm: suite, source, fingerprint: '',
    evidence: ENDPOINT_EVIDENCE });
  return records;
}

// The agent's order: service, then algorithm, then fingerprint, as bytes.
function sortRecords(records) {
  return records.sort((a, b) => byteCompare(a.service, b.service) ||
    byteCompare(a.algorithm, b.algorithm) || byteCompare(a.fingerprint, b.fingerprint));
}

function writeJson(file, scannedAt, records, warnings = []) {
  const doc = { tool: TOOL, version: '0.1.0', scannedAt, platform: 'windows/amd64',
    assets: records.length ? sortRecords(records) : null };
  if (warnings.length) doc.warnings = warnings;
  fs.writeFileSync(file, `${JSON.stringify(doc)}\n`);
}

function csvField(f) {
  if (f === '') return f;
  const needs = /[\n\r",]/.test(f) || f === '\\.' || /^\s/u.test(f);
  return needs ? `"${f.replace(/"/g, '""')}"` : f;
}

function writeCsv(file, records) {
  const cols = ['service', 'protocol', 'suite', 'algorithm', 'source', 'fingerprint', 'evidence'];
  let out = `${cols.join(',')}\n`;
  for (const r of sortRecords(records)) out += `${cols.map((c) => csvField(r[c])).join(',')}\n`;
  fs.writeFileSync(file, out);
}

// A small deterministic generator, so that every run makes the same fleet.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function pad(n, width) {
  return String(n).padStart(width, '0');
}

// Machines that share a pool of root and intermediate certificates, each
// with a few of its own, some TLS endpoints, half of them in CSV.
function synthetic(dir, machines) {
  fs.mkdirSync(dir, { recursive: true });
  const rnd = random(20261220);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const algorithms = ['RSA-2048', 'RSA-2048', 'RSA-4096', 'RSA-3072', 'ECDSA-P-256', 'ECDSA-P-384',
    'Ed25519', 'DSA', '0', 'RSA-1024', 'ECDSA-P-224'];
  const date = () => `${2020 + Math.floor(rnd() * 26)}-${pad(1 + Math.floor(rnd() * 12), 2)}-` +
    `${pad(1 + Math.floor(rnd() * 28), 2)}`;
  const pool = [];
  for (let i = 0; i < 300; ++i) {
    pool.push({ fingerprint: sha256(`root ${i}`), subject: `Example Root CA ${i}`,
      algorithm: pick(algorithms), notAfter: date() });
  }
  const suites = [['TLS 1.3', 'TLS_AES_256_GCM_SHA384'], ['TLS 1.3', 'TLS_AES_128_GCM_SHA256'],
    ['TLS 1.3', 'TLS_CHACHA20_POLY1305_SHA256'], ['TLS 1.2', 'TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256'],
    ['TLS 1.2', 'TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384']];
  const width = String(machines).length + 1;
  for (let m = 0; m < machines; ++m) {
    const name = `HOST${pad(m, width)}`;
    const records = [];
    // Most machines hold the first roots; fewer the later ones.
    const held = 20 + Math.floor(rnd() * 60);
    for (let i = 0; i < held; ++i) {
      const c = pool[Math.floor(rnd() * rnd() * pool.length)];
      const store = i % 3 === 0 ? 'Windows Certificate Store' : null;
      if (store) {
        records.push(certRecord(store, c.algorithm, store, c.fingerprint, c.subject, c.notAfter));
      } else {
        records.push(certRecord(`Selected certificate directory: root${i}.pem`, c.algorithm,
          'Selected certificate directory', c.fingerprint, c.subject, c.notAfter));
      }
    }
    const own = { fingerprint: sha256(`leaf ${m}`), subject: `${name.toLowerCase()}.example.test`,
      algorithm: pick(algorithms), notAfter: date() };
    records.push(certRecord(`Selected certificate directory: ${name}.pem`, own.algorithm,
      'Selected certificate directory', own.fingerprint, own.subject, own.notAfter));
    if (m % 4 === 0) {
      const [protocol, suite] = pick(suites);
      records.push(...endpointRecords(`127.0.0.${1 + (m % 200)}:${8443 + (m % 7)}`, protocol, suite,
        [own, pool[m % 20]]));
    }
    const seen = new Set();
    const unique = records.filter((r) => {
      const k = [r.service, r.protocol, r.suite, r.algorithm, r.fingerprint].join('|');
      if (seen.has(k)) return false;
      seen.add(k);
      return true;
    });
    // Some machines scanned long before the others (stale), some with
    // what their scan could not see.
    const scannedAt = m % 10 === 6 ? `2026-09-${pad(1 + (m % 28), 2)}T00:00:00Z` :
      `2026-11-${pad(1 + (m % 28), 2)}T${pad(m % 24, 2)}:00:00Z`;
    const warnings = [];
    if (m % 10 === 2) warnings.push(`TLS endpoint unavailable: 10.9.${m % 250}.1:443 (connect: Connection refused)`);
    if (m % 10 === 4) {
      warnings.push('Windows certificate store read failed: exit status 1',
        'Certificate directory limit reached; inspect remaining files separately');
    }
    if (m % 50 === 8) warnings.push('Invalid port (skipped)', 'A warning of a later agent');
    if (m % 2) writeCsv(path.join(dir, `${name}.csv`), unique);
    else writeJson(path.join(dir, `${name}.json`), scannedAt, unique, warnings);
  }
}

// Texts a stranger can put into a certificate, a file name or a target
// list: markup, quotes, ampersands, bidirectional controls, 140-byte
// subjects (the agent's limit), control characters and UTF-8 that looks
// broken but is not.
function hostile(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const subjects = [
    '<script>alert(1)</script>',
    '"><img src=x onerror=alert(1)>',
    "' onmouseover='alert(1)' x='",
    '</td></tr></table><h1>injected</h1>',
    '</text></svg><iframe srcdoc="<script>alert(1)</script>">',
    'Tom & Jerry &amp; &#60;co&gt; &lt;',
    '\u202Egnp.exe (right-to-left override)',
    '\u200F\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 \u2067isolate\u2069 mixed',
    'A'.repeat(140),
    '\u00E9'.repeat(70),
    `${'\u{1F511}'.repeat(34)}ABCD`,
    'bell\u0007 and cr\r and nul\u0000 and del\u007F and c1\u0085',
    'literal \uFFFD replacement, \uFEFF byte order mark, \uFFFE non-character, \u{10FFFF} last',
    'Z\u0351\u0358\u0361a\u0352\u0334l\u035Fg\u0353o\u0489 \u{1F469}\u200D\u{1F4BB} joined',
    '<!-- comment --> <![CDATA[ x ]]> <?pi?>',
    '{{constructor}} ${alert(1)} javascript:alert(1)',
    // Formulas, should a spreadsheet open the work list.
    '=HYPERLINK("http://127.0.0.1:9/","open")',
    '@SUM(1+1)*cmd|"/c calc"!A0',
  ];
  const algorithms = ['RSA-2048', 'ECDSA-P-256', '0', 'Ed25519', 'RSA-4096', 'DSA', 'ECDSA-P-384',
    'RSA-1024'];
  // One expired before the scans.
  const certs = subjects.map((subject, i) => ({ fingerprint: sha256(`hostile ${i}`), subject,
    algorithm: algorithms[i % algorithms.length],
    notAfter: i === 2 ? '2024-06-15' : `${2027 + (i * 3) % 20}-06-15` }));
  const machines = [
    '"><svg onload=alert(1)>',
    "<b>bold<b> &amp; 'quoted'",
    '\u202Eexe.tsoh',
    'plain-host',
  ];
  machines.forEach((name, m) => {
    const records = [];
    certs.forEach((c, i) => {
      if ((i + m) % 2 === 0 && m !== 3) return;
      records.push(certRecord(`Selected certificate directory: ${c.subject}.pem`, c.algorithm,
        'Selected certificate directory', c.fingerprint, c.subject, c.notAfter));
    });
    records.push(certRecord('Windows Certificate Store', certs[m].algorithm,
      'Windows Certificate Store', certs[m].fingerprint, certs[m].subject, certs[m].notAfter));
    const targets = ['<i>host</i>:443', '"quoted":8443', '[2001:db8::1]:443', 'a&b.example:443'];
    // The plain host's endpoint is broken now: static RSA and 3DES.
    const suites = ['TLS_AES_128_GCM_SHA256', 'TLS_AES_128_GCM_SHA256', '<svg/onload=alert(1)>',
      'TLS_RSA_WITH_3DES_EDE_CBC_SHA'];
    records.push(...endpointRecords(targets[m], m % 2 ? 'TLS 1.2' : 'TLS 1.3', suites[m],
      [certs[m + 4], certs[0]]));
    const warnings = m === 0 ? [`TLS endpoint unavailable: ${subjects[0]}:443 (x & "y" <z>)`,
      `Targets file: open ${subjects[6]}: denied`, `No peer certificate: ${subjects[1]}`,
      subjects[3], '+cmd|"/c calc"!A0'] : [];
    if (m === 1) writeCsv(path.join(dir, `${name}.csv`), records);
    else writeJson(path.join(dir, `${name}.json`), `2026-12-0${m + 1}T08:00:00Z`, records, warnings);
  });
}

// --- reading evidence --------------------------------------------------------

function byteCompare(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

// RFC 4180 rows as arrays of fields; null when a quoted field is not
// closed or is followed by anything but a comma or a line end.
function csvRows(text) {
  const rows = [];
  let i = 0;
  while (i < text.length) {
    const row = [];
    for (;;) {
      let field = '';
      if (text[i] === '"') {
        ++i;
        for (;;) {
          if (i >= text.length) return null;
          if (text[i] === '"' && text[i + 1] === '"') { field += '"'; i += 2; }
          else if (text[i] === '"') { ++i; break; }
          else { field += text[i]; ++i; }
        }
        if (i < text.length && text[i] !== ',' && text[i] !== '\n') return null;
      } else {
        while (i < text.length && text[i] !== ',' && text[i] !== '\n') field += text[i++];
      }
      row.push(field);
      if (text[i] === ',') { ++i; continue; }
      ++i;  // line feed
      break;
    }
    rows.push(row);
  }
  return rows;
}

function parseCsv(text) {
  const [head, ...body] = csvRows(text);
  return body.map((r) => Object.fromEntries(head.map((h, k) => [h, r[k]])));
}

function readEvidence(text) {
  if (text.startsWith('{')) {
    const doc = JSON.parse(text);
    return { scannedAt: doc.scannedAt, records: doc.assets || [], warnings: doc.warnings || [] };
  }
  return { scannedAt: '', records: parseCsv(text), warnings: null };
}

// What an agent CBOM (its -cbom output) adds to the evidence of the same
// run, as far as these fleets need it: the role of each certificate, read
// from the agent's own property. Everything else the report shows is worked
// out from the evidence beside it, so a CBOM that says more than that
// evidence (an endpoint's key exchange, a key the evidence could not name,
// a certificate the evidence does not hold, a broken signature) is refused
// here rather than checked wrongly.
const ROLES = new Set(['trust-anchor', 'intermediate-ca', 'end-entity']);

function isCbomText(text) {
  if (!text.startsWith('{')) return false;
  const doc = JSON.parse(text);
  return Object.prototype.hasOwnProperty.call(doc, 'bomFormat');
}

function readAgentCbom(file) {
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  const property = (list, name) => ((list || []).find((p) => p.name === name) || {}).value;
  // The run's machine is the document's one device component; agents of
  // an earlier form kept its facts in the metadata instead.
  const devices = (doc.components || []).filter((c) => c.type === 'device');
  if (devices.length > 1) throw new Error(`${file}: more than one machine`);
  const facts = devices.length ? devices[0].properties : doc.metadata && doc.metadata.properties;
  const evidenceSha256 = property(facts, 'korvanel:machine:evidenceSha256');
  const hostname = property(facts, 'korvanel:machine:hostname');
  if (!evidenceSha256) throw new Error(`${file}: a CBOM that names no evidence file`);
  const byRef = new Map((doc.components || []).map((c) => [c['bom-ref'], c]));
  const certificates = [];
  for (const c of doc.components || []) {
    const kind = c.cryptoProperties && c.cryptoProperties.assetType;
    if (kind === 'protocol') throw new Error(`${file}: TLS endpoints in a CBOM are not modelled here`);
    if (kind !== 'certificate') continue;
    const props = c.cryptoProperties.certificateProperties;
    const related = new Map((props.relatedCryptographicAssets || []).map((r) => [r.type, r.ref]));
    const key = byRef.get(related.get('publicKey'));
    const keyAlgorithm = key && byRef.get(key.cryptoProperties.relatedCryptoMaterialProperties.algorithmRef);
    const signature = byRef.get(related.get('algorithm'));
    const role = property(c.properties, 'korvanel:certificate:role');
    if (role !== undefined && !ROLES.has(role)) throw new Error(`${file}: role ${role}`);
    certificates.push({ fingerprint: props.fingerprint.content, role,
      keyName: keyAlgorithm ? keyAlgorithm.name : 'unknown',
      signatureName: signature ? signature.name : '' });
  }
  return { evidenceSha256, hostname, certificates };
}

// The agent's warnings by their fixed texts, in the order the coverage
// table lists their kinds.
const WARNING_FORMS = [
  ['Windows certificate store read failed: ', true, 0],
  ['Certificate directory read: ', true, 0],
  ['Targets file: ', true, 0],
  ['Targets read error: ', true, 0],
  ['TLS endpoint unavailable: ', true, 1],
  ['No peer certificate: ', true, 1],
  ['Certificate directory limit reached; inspect remaining files separately', false, 2],
  ['Maximum 100 explicitly authorized endpoints per run', false, 2],
  ['Invalid host:port line (skipped)', false, 3],
  ['Invalid port (skipped)', false, 3],
];
const GAP_WORDS = ['failed source', 'unreachable endpoint', 'limit reached', 'invalid target line',
  'other'];
const STALE_AFTER_DAYS = 30;

function classifyWarning(w) {
  for (const [text, prefix, kind] of WARNING_FORMS) {
    if (prefix ? !w.startsWith(text) : w !== text) continue;
    const detail = prefix ? w.slice(text.length) : w;
    if (text === 'TLS endpoint unavailable: ') {
      const open = detail.indexOf(' (');
      if (open >= 0 && detail.endsWith(')')) {
        return { kind, target: detail.slice(0, open), error: detail.slice(open + 2, -1) };
      }
      return { kind, target: detail, error: '' };
    }
    if (text === 'No peer certificate: ') return { kind, target: detail, error: 'no peer certificate' };
    return { kind };
  }
  return { kind: 4 };
}

function secondsBefore(scannedAt, latest) {
  if (!scannedAt || !latest) return -1;
  return Math.max(0, (Date.parse(latest) - Date.parse(scannedAt)) / 1000);
}

function inputsOf(operands) {
  const files = [];
  const walk = (p) => {
    const st = fs.lstatSync(p);
    if (st.isDirectory()) {
      for (const e of fs.readdirSync(p).sort()) walk(path.join(p, e));
    } else if (/\.(json|csv)$/i.test(p)) {
      files.push(p);
    }
  };
  for (const op of operands) walk(op);
  return files;
}

// --- what the report shows ---------------------------------------------------

const VULNERABLE = new Set(['RSA', 'ECDSA', 'ECDSA-P-224', 'ECDSA-P-256', 'ECDSA-P-384',
  'ECDSA-P-521', 'Ed25519', 'DSA']);

// Classical security in bits after SP 800-57's comparable strengths; -1
// where the size is not known.
const LEVELS = { 'ECDSA-P-224': 112, 'ECDSA-P-256': 128, 'ECDSA-P-384': 192, 'ECDSA-P-521': 256,
  Ed25519: 128 };

function rsaLevel(bits) {
  if (bits >= 15360) return 256;
  if (bits >= 7680) return 192;
  if (bits >= 3072) return 128;
  if (bits >= 2048) return 112;
  if (bits >= 1024) return 80;
  return 0;
}

function keyAlgorithm(agentText) {
  // RSA keys go by the CycloneDX registry's RSASSA-PKCS1 name.
  if (/^RSA-[1-9][0-9]{0,5}$/.test(agentText)) {
    return { name: 'RSA-PKCS1-1.5-' + agentText.slice(4), status: 'vulnerable',
      level: rsaLevel(Number(agentText.slice(4))) };
  }
  if (agentText === 'RSA') return { name: 'RSA-PKCS1-1.5', status: 'vulnerable', level: -1 };
  if (VULNERABLE.has(agentText)) {
    return { name: agentText, status: 'vulnerable', level: agentText in LEVELS ? LEVELS[agentText] : -1 };
  }
  return { name: 'unknown', status: 'review', level: -1 };
}

// The tiers, in the order of urgency, and IR 8547's deadlines: 112 bits
// (or a size not known) deprecated after 2030 and disallowed after 2035,
// more disallowed after 2035.
const TIERS = ['broken now', 'quantum-vulnerable', 'post-quantum safe', 'unknown'];

function deadlineOf(level) {
  return level < 128 ? { first: DEPRECATED_AFTER,
    text: `deprecated after ${DEPRECATED_AFTER}, disallowed after ${DISALLOWED_AFTER}` } :
    { first: DISALLOWED_AFTER, text: `disallowed after ${DISALLOWED_AFTER}` };
}

// A certificate's tier from its key, and its date against asOf.
function certTier(c, asOf) {
  const reasons = [];
  if (c.level >= 0 && c.level < 112) reasons.push(`${c.name}: under 112-bit security`);
  if (asOf && c.notAfter < asOf) reasons.push(`expired ${c.notAfter}, before the latest scan (${asOf})`);
  if (reasons.length) return { tier: 0, deadline: 'now', first: 0, reason: reasons.join('; ') };
  if (c.status === 'vulnerable') {
    const d = deadlineOf(c.level);
    return { tier: 1, deadline: d.text, first: d.first };
  }
  return { tier: 3, deadline: DASH, first: 0 };
}

// An endpoint's tier from its suite and, failing that, its key exchange.
const FORWARD_SECRET = new Set(['ECDHE_RSA', 'ECDHE_ECDSA', 'DHE_RSA', 'DHE_DSS', 'ECDHE_PSK',
  'DHE_PSK']);
function endpointTier(e) {
  const faults = [];
  if (!e.suite.startsWith('0x')) {
    if (/_RC4_|_DES_|_DES40_|3DES|_NULL_|EXPORT|_anon_|_RC2_|_IDEA_/.test(e.suite)) faults.push('broken cipher');
    const m = /^TLS_(.*?)_WITH_/.exec(e.suite);
    if (m && !FORWARD_SECRET.has(m[1])) faults.push('no forward secrecy');
  }
  if (faults.length) return { tier: 0, reason: `${e.suite}: ${faults.join(', ')}` };
  return keyExchange(e.suite).status === 'vulnerable' ?
    { tier: 1, reason: 'ECDH: size unknown, the earlier deadline applies' } :
    { tier: 3, reason: 'key exchange not recorded' };
}

const WORDS = { vulnerable: 'quantum-vulnerable', review: 'unknown',
  resistant: 'not quantum-vulnerable' };

// The ECDHE suites the agent can negotiate in TLS 1.2. An evidence file holds
// no key-exchange group, so these are the only endpoints whose key exchange
// it tells: ECDH, quantum-vulnerable; every other one is unknown.
const ECDHE_SUITES = new Set([
  'TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA', 'TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA',
  'TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA', 'TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA',
  'TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256', 'TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384',
  'TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256', 'TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384',
  'TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256', 'TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256',
]);

function keyExchange(suite) {
  return ECDHE_SUITES.has(suite) ? { name: 'ECDH', status: 'vulnerable' } :
    { name: 'unknown', status: 'review' };
}

// What the page's text reads for a value: control characters but tab and
// line feed are replaced.
function shown(value) {
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u0008\u000B-\u001F\u007F-\u009F]/g, '\uFFFD');
}

// A text from the inputs as the work list writes it: one that begins as a
// spreadsheet formula does gets a leading "'".
function outside(value) {
  return /^[=+\-@]/.test(value) ? `'${value}` : value;
}

function digits(n) {
  return n.toLocaleString('en-US');
}

function share(count, total) {
  if (total === 0) return DASH;
  const permille = Math.floor((count * 1000 + Math.floor(total / 2)) / total);
  return `${Math.floor(permille / 10)}.${permille % 10}%`;
}

function tableOf(rows) {
  const first = rows.slice(0, MAX_ROWS);
  return { rows: first.length, more: rows.length - first.length, first };
}

function expectations(files) {
  const certs = new Map();
  const machines = new Map();
  const endpoints = new Map();
  const chains = new Map();
  const scans = new Map();
  const cboms = [];
  const evidenceBySha256 = new Map();
  const texts = new Map(files.map((f) => [f, fs.readFileSync(f, 'utf8')]));
  for (const [file, text] of texts) if (isCbomText(text)) cboms.push(readAgentCbom(file));
  // A machine is named by the host name its run's CBOM records, else by its
  // evidence file's base name.
  const hostnames = new Map(cboms.filter((c) => c.hostname).map((c) => [c.evidenceSha256, c.hostname]));
  let latestScan = '';
  for (const [file, text] of texts) {
    if (isCbomText(text)) continue;
    const base = path.basename(file);
    const digest = sha256(text);
    const name = hostnames.get(digest) ||
      (base.includes('.', 1) ? base.slice(0, base.lastIndexOf('.')) : base);
    const doc = readEvidence(text);
    if (doc.scannedAt > latestScan) latestScan = doc.scannedAt;
    // Every fleet here names each machine once: no scan supersedes another.
    if (machines.has(name)) throw new Error(`${name}: two inputs name one machine`);
    evidenceBySha256.set(digest, name);
    machines.set(name, new Set());
    scans.set(name, doc);
    for (const r of doc.records) {
      if (r.fingerprint === '') {
        const version = r.protocol.slice(4);
        const key = [name, r.service, version, r.suite].join('\0');
        endpoints.set(key, { machine: name, target: r.service, version, suite: r.suite });
        continue;
      }
      const m = /^public-certificate; subject=([\s\S]*); not-after=(\d{4}-\d\d-\d\d); trust=not-verified$/
        .exec(r.evidence);
      let c = certs.get(r.fingerprint);
      if (!c) {
        c = { fingerprint: r.fingerprint, subject: m[1], notAfter: m[2], ...keyAlgorithm(r.algorithm),
          places: new Set(), placeList: [], machines: new Set(), role: '' };
        certs.set(r.fingerprint, c);
      }
      // Texts may hold NUL themselves: the parts are kept apart too.
      const place = JSON.stringify([name, r.service, r.source]);
      if (!c.places.has(place)) c.placeList.push([name, r.service, r.source]);
      c.places.add(place);
      c.machines.add(name);
      machines.get(name).add(c);
      if (r.protocol !== 'X.509 certificate') {
        const d = / chain-depth-([1-9][0-9]*|0)$/.exec(r.service);
        const target = d ? r.service.slice(0, d.index) : r.service;
        const depth = d ? Number(d[1]) : 0;
        const key = `${name}\0${target}`;
        if (!chains.has(key)) chains.set(key, []);
        chains.get(key).push([depth, r.fingerprint]);
      }
    }
  }

  // Each CBOM stands beside the evidence file of its run, whose machine it
  // describes; two roles that differ settle on the smaller, as any other
  // certificate fact does.
  for (const cbom of cboms) {
    const machine = evidenceBySha256.get(cbom.evidenceSha256);
    if (machine === undefined) throw new Error('a CBOM without its evidence file is not modelled here');
    for (const x of cbom.certificates) {
      const c = certs.get(x.fingerprint);
      if (!c || !c.machines.has(machine)) {
        throw new Error(`${x.fingerprint}: a certificate its evidence does not hold is not modelled here`);
      }
      if (x.keyName !== c.name) throw new Error(`${x.fingerprint}: the CBOM names its key ${x.keyName}`);
      if (/SHA-1|MD5/.test(x.signatureName)) throw new Error(`${x.fingerprint}: a broken signature`);
      if (x.role && (!c.role || byteCompare(x.role, c.role) < 0)) c.role = x.role;
    }
  }

  const all = [...certs.values()].sort((a, b) => b.machines.size - a.machines.size ||
    b.places.size - a.places.size || byteCompare(a.subject, b.subject) ||
    byteCompare(a.fingerprint, b.fingerprint));
  const vulnerable = all.filter((c) => c.status === 'vulnerable').length;
  const resistant = all.filter((c) => c.status === 'resistant').length;
  const unknown = all.filter((c) => c.status === 'review').length;
  const exchanges = [...endpoints.values()].map((e) => keyExchange(e.suite));
  const exchangesOf = (status) => exchanges.filter((x) => x.status === status).length;
  const occurrences = all.reduce((n, c) => n + c.places.size, 0);
  const asOf = latestScan.slice(0, 10);
  for (const c of all) c.tier = certTier(c, asOf);
  const tierCount = (t) => all.filter((c) => c.tier.tier === t).length;
  const endpointTiers = [...endpoints.values()].map(endpointTier);

  // Coverage: what each machine's scan could not see.
  const gapRows = [];
  const unreachableRows = [];
  const coverage = new Map();
  let withGaps = 0;
  let unknownCoverage = 0;
  for (const [name, doc] of scans) {
    const kinds = new Set();
    for (const w of doc.warnings || []) {
      const g = classifyWarning(w);
      kinds.add(g.kind);
      if (g.kind === 1) unreachableRows.push([name, g.target, g.error]);
      else gapRows.push([g.kind, name, GAP_WORDS[g.kind], w]);
    }
    const behind = secondsBefore(doc.scannedAt, latestScan);
    const stale = behind > STALE_AFTER_DAYS * 86400;
    if (stale) {
      gapRows.push([10, name, 'stale',
        `scanned ${doc.scannedAt}, ${digits(Math.floor(behind / 86400))} days before the latest scan`]);
    }
    if (doc.warnings === null) {
      gapRows.push([11, name, 'coverage unknown',
        'the input records no warnings (CSV evidence, or a CBOM of an older agent)']);
    }
    const words = [...kinds].sort((a, b) => a - b).map((k) => GAP_WORDS[k]);
    if (stale) words.push('stale');
    if (words.length) {
      ++withGaps;
      coverage.set(name, `gaps: ${words.join(', ')}`);
    } else if (doc.warnings === null) {
      ++unknownCoverage;
      coverage.set(name, 'unknown: no warnings recorded');
    } else {
      coverage.set(name, 'no gaps reported');
    }
  }
  gapRows.sort((a, b) => a[0] - b[0] || byteCompare(a[1], b[1]) || byteCompare(a[3], b[3]));
  unreachableRows.sort((a, b) => byteCompare(a[0], b[0]) || byteCompare(a[1], b[1]) ||
    byteCompare(a[2], b[2]));

  const figures = {
    'machines-with-gaps': digits(withGaps),
    'machines-coverage-unknown': digits(unknownCoverage),
    machines: digits(machines.size),
    certificates: digits(all.length),
    occurrences: digits(occurrences),
    vulnerable: digits(vulnerable),
    'vulnerable-share': share(vulnerable, all.length),
    unknown: digits(unknown),
    'unknown-share': share(unknown, all.length),
    resistant: digits(resistant),
    'resistant-share': share(resistant, all.length),
    endpoints: digits(endpoints.size),
    'key-exchange-vulnerable': digits(exchangesOf('vulnerable')),
    'key-exchange-resistant': digits(exchangesOf('resistant')),
    'key-exchange-unknown': digits(exchangesOf('review')),
    'tier-broken-now': digits(tierCount(0)),
    'tier-quantum-vulnerable': digits(tierCount(1)),
    'tier-post-quantum-safe': digits(tierCount(2)),
    'tier-unknown': digits(tierCount(3)),
    'broken-now': digits(tierCount(0) + endpointTiers.filter((t) => t.tier === 0).length),
    'broken-now-certificates': digits(tierCount(0)),
    'broken-now-endpoints': digits(endpointTiers.filter((t) => t.tier === 0).length),
    'pq-key-exchange': digits(exchangesOf('resistant')),
    'pq-key-exchange-unknown': digits(exchangesOf('review')),
    'gap-machines': digits(withGaps),
  };
  const due = new Map();
  for (const c of all) if (c.tier.tier === 1) due.set(c.tier.first, (due.get(c.tier.first) || 0) + 1);
  for (const [y, n] of due) figures[`due-${y}`] = digits(n);
  const versions = new Map();
  for (const e of endpoints.values()) versions.set(e.version, (versions.get(e.version) || 0) + 1);
  for (const [v, n] of versions) figures[`endpoints-${shown(v)}`] = digits(n);

  const fp16 = (c) => c.fingerprint.slice(0, 16);
  // A certificate's places by machine, service and source, as bytes.
  const sortedPlaces = (c) => [...c.placeList].sort((a, b) => byteCompare(a[0], b[0]) ||
    byteCompare(a[1], b[1]) || byteCompare(a[2], b[2]));
  // Where a certificate was found on each machine: its places there,
  // "service (source)", joined by "; ".
  const placesByMachine = (c) => {
    const places = new Map();
    for (const [m, service, source] of sortedPlaces(c)) {
      places.set(m, (places.has(m) ? `${places.get(m)}; ` : '') + `${service} (${source})`);
    }
    return places;
  };
  // An endpoint's chain as [depth, fingerprint], its own certificate first.
  const chainOf = (e) => (chains.get(`${e.machine}\0${e.target}`) || [])
    .sort((a, b) => a[0] - b[0] || byteCompare(a[1], b[1]));
  // A certificate's first three places by machine, service and source, and
  // how many more the list named by rest holds.
  const whereFound = (c, rest) => {
    const sorted = sortedPlaces(c);
    let where = sorted.slice(0, 3).map(([m, sv, sr]) => `${m}: ${sv} (${sr})`).join('; ');
    const more = sorted.length - Math.min(3, sorted.length);
    if (more) where += `; ${digits(more)} more place${more === 1 ? '' : 's'}${rest}`;
    return where || DASH;
  };
  const year = (c) => Number(c.notAfter.slice(0, 4));
  const toActOn = (c) => c.role !== 'trust-anchor' &&
    (c.tier.tier === 0 || (c.tier.tier === 1 && year(c) > c.tier.first));
  const replace = all.filter(toActOn)
    .sort((a, b) => a.tier.tier - b.tier.tier || a.tier.first - b.tier.first)
    .map((c) => [c.subject, fp16(c), c.name, TIERS[c.tier.tier], c.tier.deadline, c.notAfter,
      digits(c.machines.size), digits(c.places.size), whereFound(c, ' in the work list (-worklist)')]);
  figures['replace-first'] = digits(replace.length);

  // Ownership: trust anchors, as an agent CBOM records them, are the
  // vendors' to replace and are listed apart, those with quantum-vulnerable
  // keys; a certificate whose role no CBOM records counts as the
  // organisation's own, and the page says how many those are.
  const anchors = all.filter((c) => c.role === 'trust-anchor' && c.status === 'vulnerable')
    .map((c) => [c.subject, c.name, TIERS[c.tier.tier], digits(c.machines.size)]);
  figures['trust-anchors-vulnerable'] = digits(anchors.length);
  const roleUnknown = all.filter((c) => !c.role).length;
  if (roleUnknown) figures['role-unknown'] = digits(roleUnknown);

  const machineRows = [...machines.entries()].map(([name, held]) => {
    const list = [...held];
    const dates = list.map((c) => c.notAfter).sort();
    return { name, certificates: list.length,
      vulnerable: list.filter((c) => c.status === 'vulnerable').length,
      unknown: list.filter((c) => c.status === 'review').length,
      soonest: dates.length ? dates[0] : DASH };
  }).sort((a, b) => b.vulnerable - a.vulnerable || b.unknown - a.unknown ||
    b.certificates - a.certificates || byteCompare(a.name, b.name))
    .map((m) => [m.name, digits(m.certificates), digits(m.vulnerable), digits(m.unknown), m.soonest,
      coverage.get(m.name)]);

  const endpointList = [...endpoints.entries()].sort((a, b) => byteCompare(a[0], b[0]))
    .map(([, e]) => e);
  const brokenRows = all.filter((c) => c.tier.tier === 0)
    .map((c) => ['certificate', c.subject, fp16(c), c.tier.reason, digits(c.machines.size)]);
  for (const e of endpointList) {
    const t = endpointTier(e);
    if (t.tier === 0) brokenRows.push(['TLS endpoint', e.target, e.machine, t.reason, '1']);
  }
  const endpointRows = [...endpointList].sort((a, b) => endpointTier(a).tier - endpointTier(b).tier)
    .map((e) => {
    const links = chainOf(e);
    const leaf = links.length ? certs.get(links[0][1]).name : DASH;
    const exchange = keyExchange(e.suite);
    const rest = links.slice(1).map(([, fp]) => `${certs.get(fp).name} (${TIERS[certs.get(fp).tier.tier]})`);
    return [e.machine, e.target, `TLS ${e.version}`, e.suite, exchange.name, WORDS[exchange.status],
      'unknown', leaf, rest.length ? rest.join(', ') : DASH, TIERS[endpointTier(e).tier]];
  });

  const certRows = all.map((c) => [c.subject, fp16(c), c.name, TIERS[c.tier.tier], c.tier.deadline,
    c.notAfter, digits(c.machines.size), whereFound(c, ' in the CBOM')]);

  // Charts.
  const byAlgorithm = new Map();
  for (const c of all) byAlgorithm.set(c.name, (byAlgorithm.get(c.name) || 0) + 1);
  const algorithmBars = [...byAlgorithm.entries()].sort((a, b) => byteCompare(a[0], b[0]))
    .sort((a, b) => b[1] - a[1]);

  let lo = DEPRECATED_AFTER;
  let hi = DISALLOWED_AFTER;
  for (const c of all) { lo = Math.min(lo, year(c)); hi = Math.max(hi, year(c)); }
  const scanYear = latestScan ? Number(latestScan.slice(0, 4)) : DEPRECATED_AFTER - 5;
  const first = Math.max(lo, Math.min(scanYear, DEPRECATED_AFTER) - 5, DISALLOWED_AFTER + 5 - 29);
  const last = Math.min(hi, first + 29);
  const columns = [];
  const before = all.filter((c) => year(c) < first).length;
  const after = all.filter((c) => year(c) > last).length;
  if (before) columns.push([`before ${first}`, before]);
  for (let y = first; y <= last; ++y) columns.push([String(y), all.filter((c) => year(c) === y).length]);
  if (after) columns.push([`after ${last}`, after]);

  const kinds = new Map();
  for (const e of endpoints.values()) {
    const k = JSON.stringify([e.version, e.suite, keyExchange(e.suite).name]);
    kinds.set(k, (kinds.get(k) || 0) + 1);
  }
  const endpointBars = [...kinds.entries()].map(([k, n]) => [JSON.parse(k), n])
    .sort((a, b) => b[1] - a[1] || byteCompare(b[0][0], a[0][0]) || byteCompare(a[0][1], b[0][1]) ||
      byteCompare(a[0][2], b[0][2]))
    .map(([[v, s, x], n]) => [`TLS ${v} ${s}, key exchange ${x}`, n]);
  if (endpointBars.length > MAX_ROWS) {
    const rest = endpointBars.splice(MAX_ROWS);
    endpointBars.push([`${digits(rest.length)} other kinds, listed in the endpoints table`,
      rest.reduce((n, b) => n + b[1], 0)]);
  }

  // The drill-down: a section for every machine with something to act on.
  const drills = new Map([...machines.keys()].map((n) => [n, { rows: [], shared: 0, replace: 0 }]));
  for (const c of all) {
    if (!toActOn(c)) continue;
    const places = placesByMachine(c);
    for (const [m, where] of places) {
      const d = drills.get(m);
      if (c.tier.tier !== 0) ++d.replace;
      else if (c.machines.size > 1) ++d.shared;
      else d.rows.push([0, 'certificate', c.subject, fp16(c), `${where}: ${c.tier.reason}`]);
    }
  }
  for (const e of endpointList) {
    const t = endpointTier(e);
    if (t.tier > 1) continue;
    drills.get(e.machine).rows.push([t.tier, 'TLS endpoint', e.target, `TLS ${e.version} ${e.suite}`,
      t.reason]);
  }
  for (const [name, doc] of scans) {
    const d = drills.get(name);
    for (const w of doc.warnings || []) d.rows.push([3, 'coverage gap', GAP_WORDS[classifyWarning(w).kind], '', w]);
    if (secondsBefore(doc.scannedAt, latestScan) > STALE_AFTER_DAYS * 86400) {
      d.rows.push([3, 'coverage gap', 'stale', '', `scanned ${doc.scannedAt}`]);
    }
  }
  const drillTables = {};
  const summaries = [];
  let drilled = 0;
  for (const name of [...drills.keys()].sort(byteCompare)) {
    const d = drills.get(name);
    if (!d.rows.length && !d.shared && !d.replace) continue;
    const rows = d.rows.map((r, i) => [r, i]).sort((a, b) => a[0][0] - b[0][0] || a[1] - b[1])
      .map(([r]) => [TIERS[r[0]], ...r.slice(1)].map(shown));
    if (rows.length) drillTables[`machine-${drilled}-assets`] = { rows: rows.length, more: 0, first: rows };
    ++drilled;
    summaries.push(shown(`${name}: ${digits(rows.length)} listed, ${digits(d.shared)} shared ` +
      `certificate${d.shared === 1 ? '' : 's'} broken now, ${digits(d.replace)} quantum-vulnerable to replace`));
  }
  figures['drill-down-machines'] = digits(drilled);

  // The work list: a row per machine and asset to act on, the texts as the
  // inputs give them (a field from the inputs that a spreadsheet would run
  // as a formula starts with "'"); trust anchors are left out.
  const worklist = [];
  const addRow = (machine, tier, year, deadline, asset, name, sha, where, reason) => {
    worklist.push({ tier, year, raw: [machine, '', '', asset, name, sha, where, reason],
      cells: [outside(machine), TIERS[tier], deadline, asset, outside(name), sha, outside(where),
        outside(reason)] });
  };
  for (const c of all) {
    if (!toActOn(c)) continue;
    const places = placesByMachine(c);
    const reason = c.tier.tier === 0 ? c.tier.reason : `${c.name}: ${c.level < 0 ?
      'size unknown, the earlier deadline applies' : 'broken by a quantum computer'}`;
    for (const [m, where] of places) {
      addRow(m, c.tier.tier, c.tier.first, c.tier.deadline, 'certificate', c.subject, c.fingerprint,
        where, reason);
    }
  }
  for (const e of endpointList) {
    const t = endpointTier(e);
    if (t.tier > 1) continue;
    const links = chainOf(e);
    const d = deadlineOf(-1);
    addRow(e.machine, t.tier, t.tier ? d.first : 0, t.tier ? d.text : 'now', 'TLS endpoint', e.target,
      links.length ? links[0][1] : '', `TLS ${e.version} ${e.suite}`, t.reason);
  }
  for (const [name, doc] of scans) {
    for (const w of doc.warnings || []) {
      addRow(name, 3, 0, '', 'coverage gap', GAP_WORDS[classifyWarning(w).kind], '', '', w);
    }
    const behind = secondsBefore(doc.scannedAt, latestScan);
    if (behind > STALE_AFTER_DAYS * 86400) {
      addRow(name, 3, 0, '', 'coverage gap', 'stale', '', '',
        `scanned ${doc.scannedAt}, ${Math.floor(behind / 86400)} days before the latest scan`);
    }
  }
  // By machine, tier, deadline, then the other fields as bytes, as the
  // inputs give them.
  worklist.sort((a, b) => byteCompare(a.raw[0], b.raw[0]) || a.tier - b.tier || a.year - b.year ||
    [3, 4, 5, 6, 7].reduce((r, k) => r || byteCompare(a.raw[k], b.raw[k]), 0));

  const clean = (rows) => rows.map((r) => r.map(shown));
  const cleanBars = (bars) => bars.map(([l, n]) => [shown(l), n]);
  return {
    figures,
    texts: summaries,
    worklist: worklist.map((r) => r.cells),
    trustAnchors: all.filter((c) => c.role === 'trust-anchor').map((c) => c.fingerprint),
    tables: {
      'replace-first': tableOf(clean(replace)),
      broken: tableOf(clean(brokenRows)),
      machines: tableOf(clean(machineRows)),
      endpoints: tableOf(clean(endpointRows)),
      certificates: tableOf(clean(certRows)),
      ...(anchors.length ? { 'trust-anchors-table': tableOf(clean(anchors)) } : {}),
      coverage: tableOf(clean(gapRows.map((r) => r.slice(1)))),
      unreachable: tableOf(clean(unreachableRows)),
      superseded: tableOf([]),
      ...drillTables,
    },
    charts: {
      algorithms: { bars: cleanBars(algorithmBars) },
      expiry: { bars: columns },
      'endpoints-chart': { bars: cleanBars(endpointBars) },
    },
  };
}

function main() {
  const [command, ...args] = process.argv.slice(2);
  if (command === 'synthetic' && args.length === 2) {
    synthetic(args[0], Number(args[1]));
  } else if (command === 'hostile' && args.length === 1) {
    hostile(args[0]);
  } else if (command === 'expect' && args.length >= 2) {
    const files = inputsOf(args.slice(1));
    fs.writeFileSync(args[0], `${JSON.stringify(expectations(files), null, 1)}\n`);
  } else {
    console.error('usage: node fleet.js synthetic DIR MACHINES | hostile DIR | expect OUT.json INPUT...');
    process.exit(2);
  }
}

module.exports = { synthetic, hostile, expectations, inputsOf, csvRows };

if (require.main === module) main();
