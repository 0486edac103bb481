// Runs cdxgen's cdx-validate over CBOM files, as a consumer other than the
// official validator reads them. Every complaint it makes must be one that
// docs/report.md ("A second consumer: cdxgen") lists as that tool's own
// convention rather than CycloneDX's; this table is that list. Prints
// "<file>: nothing but the listed conventions" or each other complaint;
// exits 1 when a file has one, 2 when the tool cannot run.
//
//   node check.mjs FILE...
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const tool = join(here, 'node_modules/@cyclonedx/cdxgen/bin/validate.js');
const preload = join(here, 'findings.mjs');

// The deep checks' complaints that are the tool's conventions: each with
// what must hold of the document for it to be only that.
const deepConventions = [
  {
    // A certificate is described by certificateProperties; 1.7 gives
    // algorithmProperties to algorithms only.
    message: /^cryptoProperties\.algorithmProperties is missing for cryptographic-asset of type certificate /,
    holds: () => true,
  },
  {
    // Only algorithms that have no OID go without one: the hybrid
    // combiner (a TLS group code point, not an OID) and the unknown ones.
    message: /^cryptoProperties\.oid is missing for cryptographic-asset of type algorithm /,
    holds: (bom) =>
      (bom.components || []).every(
        (c) =>
          c.cryptoProperties?.assetType !== 'algorithm' ||
          c.cryptoProperties.oid ||
          ['combiner', 'unknown'].includes(c.cryptoProperties.algorithmProperties?.primitive),
      ),
  },
  {
    // A bom-ref percent-encodes the "/" of a machine or target name; the
    // tool reads every ref as a package URL, in which %2F has a meaning.
    message: /^Invalid encoded ref in dependencies [^ ]*%2F/,
    holds: () => true,
  },
];

// The compliance rules a CBOM fails by what it is: an inventory of
// cryptographic assets of machines, not of a software product. Each rule's
// identifier, as the tool names it, and what must hold of the document.
const always = () => true;
// The timestamp is the latest scan time of the inputs, so that the same
// inputs give the same bytes; it is left out where none records one (CSV).
const noScanTime = (bom) =>
  !bom.metadata?.timestamp &&
  !(bom.components || []).some((c) =>
    (c.properties || []).some((p) => p.name === 'korvanel:machine:scannedAt'),
  );
const complianceConventions = new Map([
  ['SCVS-1.1', always], // no application, framework or library components
  ['SCVS-2.4', always], // not signed
  ['SCVS-2.7', noScanTime], // no timestamp
  ['SCVS-2.9', always], // no "inventory" components (libraries)
  ['SCVS-2.11', always], // no metadata.component: a fleet is no one component
  ['SCVS-3.20', always], // no components to find unused ones among
  ['SCVS-5.11', always], // no inventory components to count
  ['SCVS-5.12', always], // no components with licences
  ['CRA-MIN-001', always], // no manufacturer
  ['CRA-MIN-002', always], // no manufacturer's vulnerability contact
  ['CRA-MIN-004', always], // no inventory components with dependencies
  ['CRA-MIN-005', noScanTime], // no timestamp
  ['CRA-MIN-007', always], // no licences
]);

// Runs the tool on one file: its exit status and standard error.
function runTool(file, findings, report) {
  return new Promise((resolve) => {
    const child = spawn(
      process.execPath,
      ['--import', preload, tool, '-i', file, '-r', 'json', '-o', report, '--no-include-manual'],
      { env: { ...process.env, KORVANEL_CDXGEN_FINDINGS: findings }, stdio: ['ignore', 'ignore', 'pipe'] },
    );
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => (stderr += d));
    child.on('error', (e) => resolve({ status: null, stderr: String(e) }));
    child.on('close', (status) => resolve({ status, stderr }));
  });
}

// Judges one file; its lines are returned, so that files checked at once
// print whole and in the order given.
async function check(file) {
  const work = mkdtempSync(join(tmpdir(), 'cdxgen-'));
  const lines = [];
  try {
    const findings = join(work, 'findings.jsonl');
    const report = join(work, 'report.json');
    const run = await runTool(file, findings, report);
    // 0: nothing failed; 3: a compliance rule failed, judged below.
    if ((run.status !== 0 && run.status !== 3) || !existsSync(report)) {
      return { status: 2, lines: [`${file}: cdx-validate could not run (status ${run.status}): ${run.stderr}`] };
    }
    const bom = JSON.parse(readFileSync(file, 'utf8'));
    const result = JSON.parse(readFileSync(report, 'utf8'));
    const complaints = [];
    const lists = existsSync(findings)
      ? readFileSync(findings, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
      : [];
    // Each list is printed by the schema check and again by the deep
    // checks it runs as well: a message is judged once.
    const text = (i) =>
      typeof i === 'string' ? i : `schema: ${i?.instancePath || '/'} ${i?.message || JSON.stringify(i)}`;
    for (const item of new Set(lists.flat().map(text))) {
      const convention = deepConventions.find((c) => c.message.test(item));
      if (!convention || !convention.holds(bom)) complaints.push(item);
    }
    if (result.schemaValid === false && lists.length === 0) complaints.push('schema validation failed');
    for (const f of result.findings || []) {
      const holds = complianceConventions.get(f.ruleId);
      if (f.status === 'fail' && !(holds && holds(bom))) {
        complaints.push(`${f.ruleId} (${f.severity}): ${f.message}`);
      }
    }
    if (complaints.length === 0) {
      return { status: 0, lines: [`${file}: nothing but the listed conventions`] };
    }
    lines.push(`${file}: ${complaints.length} complaints beyond the listed conventions`);
    for (const c of complaints) lines.push(`  ${c}`);
    return { status: 1, lines };
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node check.mjs FILE...');
  process.exit(2);
}
if (!existsSync(tool)) {
  console.error(`cdx-validate not found at ${tool}`);
  process.exit(2);
}
// The tool takes seconds a file, most of it starting up: files are checked
// a few at once.
const results = new Array(files.length);
let next = 0;
const workers = Array.from({ length: Math.max(1, Math.min(files.length, Math.floor(availableParallelism() / 2))) }, async () => {
  while (next < files.length) {
    const i = next++;
    results[i] = await check(files[i]);
  }
});
await Promise.all(workers);
let status = 0;
for (const r of results) {
  for (const line of r.lines) (r.status === 2 ? console.error : console.log)(line);
  status = Math.max(status, r.status);
}
process.exit(status);
