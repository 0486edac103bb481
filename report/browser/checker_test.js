// The browser check itself must catch what it is there to catch: a report
// that passes it, altered in one way each (a load, a script, an event
// handler, a weaker policy, a changed style sheet, a value turned into
// markup, a wrong figure, a missing row, section or text alternative, a
// chart description read out twice, a scroll box the keyboard cannot
// reach, an accessibility fault axe-core finds), must fail it with the
// matching complaint; and so must a work list altered in one way each (a
// row dropped, a row's tier changed, a row added for a trust anchor, rows
// swapped, a formula left unguarded).
//
//   node checker_test.js REPORT.html EXPECT.json WORK-DIR WORKLIST.csv \
//     OWNED-WORKLIST.csv OWNED-EXPECT.json
//
// WORKLIST.csv is the work list of REPORT.html's inputs; the owned one,
// with the expectations of its inputs, is of a fleet with trust anchors.
'use strict';

const fs = require('fs');
const path = require('path');
const { launch } = require('./browser');
const { checkReport, checkWorklist } = require('./check_report');

const MUTATIONS = [
  ['external image', (h) => h.replace('</h1>', '</h1><img src="http://127.0.0.1:9/x.png" alt="">'),
    'unexpected element <img>'],
  ['inline script', (h) => h.replace('</h1>', "</h1><script>document.title='x'</script>"),
    'script elements'],
  ['event handler', (h) => h.replace('<td>', '<td onclick="alert(1)">'), 'attribute onclick'],
  ['link out', (h) => h.replace('href="#summary"', 'href="http://127.0.0.1:9/"'), 'attribute href'],
  ['no policy', (h) => h.replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/, ''),
    'no Content-Security-Policy'],
  ['weaker policy', (h) => h.replace("default-src 'none'", 'default-src *'),
    "default-src is not 'none'"],
  ['scripts allowed', (h) => h.replace("default-src 'none';", "default-src 'none'; script-src 'unsafe-inline';"),
    'CSP opens script-src'],
  ['style not the hashed one', (h) => h.replace('color:#1a1a1a', 'color:#000'), 'needs style-src'],
  ['value as markup', (h) => h.replace('&lt;script&gt;alert(1)&lt;/script&gt;', '<b>alert(1)</b>'),
    'unexpected element <b>'],
  ['figure changed', (h) => h.replace(/(data-figure="machines">)[^<]*/, '$1999'), 'figure machines'],
  ['tier figure changed', (h) => h.replace(/(data-figure="tier-broken-now">)[^<]*/, '$1999'),
    'figure tier-broken-now'],
  ['broken-now row missing', (h) => h.replace(/(<table id="broken">[\s\S]*?<tbody>)<tr>[\s\S]*?<\/tr>/, '$1'),
    'table broken:'],
  ['tier word changed', (h) => h.replace('class="broken-now">broken now</td>',
    'class="broken-now">quantum-vulnerable</td>'), 'table replace-first row'],
  ['key-exchange figure changed', (h) => h.replace(/(data-figure="pq-key-exchange-unknown">)[^<]*/, '$17'),
    'figure pq-key-exchange-unknown'],
  ['role-unknown figure changed', (h) => h.replace(/(data-figure="role-unknown">)[^<]*/, '$10'),
    'figure role-unknown'],
  ['machine section missing', (h) => h.replace(/<details id="machine-0">[\s\S]*?<\/details>/, ''),
    'no element has exactly the text'],
  ['scroll box not focusable', (h) => h.replace(/<div class="scroll" tabindex="0"/g, '<div class="scroll"')
    .replace(/<figure tabindex="0">/g, '<figure>'), 'scrolling box is not keyboard-focusable'],
  ['link without a name', (h) => h.replace('<a href="#summary">Summary</a>', '<a href="#summary"></a>'),
    'axe at 1280 px: link-name'],
  ['row missing', (h) => h.replace(/(<table id="machines">[\s\S]*?<tbody>)<tr>[\s\S]*?<\/tr>/, '$1'),
    'table machines:'],
  ['chart description read twice', (h) => h.replace(
    'aria-labelledby="algorithms-title" aria-describedby="algorithms-desc"',
    'aria-labelledby="algorithms-title algorithms-desc"'), 'read out twice'],
  ['chart without text alternative', (h) => h.replace(/<desc id="algorithms-desc">[^<]*<\/desc>/, ''),
    'svg without a text alternative'],
  ['table without header cells', (h) => h.replace(/<thead>[\s\S]*?<\/thead>/, ''),
    'no column header cells'],
  ['sideways scrolling', (h) => h.replace('</header>', '<div class="figures" ' +
    'data-x="1"><dl><dt>w</dt></dl></div><svg role="img" width="1200" height="10" ' +
    'aria-labelledby="wt wd" data-chart="wide"><title id="wt">w</title><desc id="wd">w</desc></svg></header>'),
  'scrolls sideways'],
];

// Each changes the text of one fleet's work list (given with its
// expectations and lines), and must draw the complaint.
const WORKLIST_MUTATIONS = [
  ['work-list row dropped', 'owned', (t, ex, lines) => lines.filter((l, i) => i !== 1).join('\n'),
    'worklist: row missing'],
  ['work-list tier changed', 'owned', (t) => t.replace(',quantum-vulnerable,', ',unknown,'),
    'worklist: unexpected row'],
  ['work-list row for a trust anchor', 'owned', (t, ex, lines) => `${t}${[lines[1].split(',')[0],
    'broken now', 'now', 'certificate', 'Example Weak Root', ex.trustAnchors[0], 'root.pem (x)',
    'under 112-bit security'].join(',')}\n`, "is its vendor's to replace"],
  ['work-list rows swapped', 'hostile', (t, ex, lines) => [lines[0], lines[2], lines[1],
    ...lines.slice(3)].join('\n'), 'out of order'],
  ['work-list formula unguarded', 'hostile', (t) => t.replace(/"'=HYPERLINK/g, '"=HYPERLINK'),
    'worklist: unexpected row'],
];

// The work-list half: the unaltered lists pass, each altered one fails.
function checkWorklists(fleets, failures) {
  for (const [name, { text, expect }] of Object.entries(fleets)) {
    const clean = checkWorklist(text, expect);
    if (clean.length) failures.push(`the unaltered ${name} work list fails: ${clean.join('; ')}`);
  }
  for (const [name, fleet, change, complaint] of WORKLIST_MUTATIONS) {
    const { text, expect } = fleets[fleet];
    const altered = change(text, expect, text.split('\n'));
    if (altered === text) {
      failures.push(`${name}: the alteration did not apply`);
      continue;
    }
    const problems = checkWorklist(altered, expect);
    if (!problems.some((p) => p.includes(complaint))) {
      failures.push(`${name}: no complaint "${complaint}" among ${JSON.stringify(problems)}`);
    } else {
      console.log(`ok ${name}: caught`);
    }
  }
}

async function main() {
  const [htmlPath, expectPath, work, worklistPath, ownedWorklistPath, ownedExpectPath] =
    process.argv.slice(2);
  const html = fs.readFileSync(htmlPath, 'utf8');
  const expect = JSON.parse(fs.readFileSync(expectPath, 'utf8'));
  fs.mkdirSync(work, { recursive: true });
  const failures = [];
  checkWorklists({
    hostile: { text: fs.readFileSync(worklistPath, 'utf8'), expect },
    owned: { text: fs.readFileSync(ownedWorklistPath, 'utf8'),
      expect: JSON.parse(fs.readFileSync(ownedExpectPath, 'utf8')) },
  }, failures);
  const browser = await launch();
  try {
    const clean = await checkReport(browser, htmlPath, expect, work, 'unaltered');
    if (clean.length) failures.push(`the unaltered report fails: ${clean.join('; ')}`);
    for (const [name, change, complaint] of MUTATIONS) {
      const altered = change(html);
      if (altered === html) {
        failures.push(`${name}: the alteration did not apply`);
        continue;
      }
      const file = path.join(work, `${name.replace(/ /g, '-')}.html`);
      fs.writeFileSync(file, altered);
      const problems = await checkReport(browser, file, expect, work, name.replace(/ /g, '-'),
        { screenshots: false, axe: complaint.startsWith('axe') });
      if (!problems.some((p) => p.includes(complaint))) {
        failures.push(`${name}: no complaint "${complaint}" among ${JSON.stringify(problems)}`);
      } else {
        console.log(`ok ${name}: caught`);
      }
    }
  } finally {
    await browser.close();
  }
  for (const f of failures) console.error(`FAIL ${f}`);
  process.exit(failures.length ? 1 : 0);
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : String(err));
  process.exit(1);
});
