// Opens one korvanel-report HTML file from disk in headless chromium and
// checks what a reader would get:
//   - the page makes no request but for the file itself and logs no error;
//   - a Content-Security-Policy meta element that forbids scripts and every
//     load comes first in the head, and the document holds no script, no
//     element that loads anything and no event-handler attribute;
//   - every chart has a title and a text alternative, every table header
//     cells, and the narrow layout needs no sideways scrolling;
//   - a screen reader gets each chart's name and description once each
//     (the browser's accessibility tree);
//   - the figures, table rows and chart bars named by an expectations file
//     are in the DOM, and every text it lists is the whole text of some
//     element (so a hostile value shows as itself and made no markup);
//   - every box that scrolls at 390 px can be reached from the keyboard,
//     and axe-core finds no violation at 1280 px nor at 390 px;
//   - screenshots at a desktop and a narrow width, and in print style;
//   - the work list (-worklist), when one is given, holds the rows the
//     expectations list, in their order, and none for a trust anchor.
//
//   node check_report.js REPORT.html EXPECT.json SHOT-DIR NAME [WORKLIST.csv]
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const { launch, axeSource } = require('./browser');
const { csvRows } = require('./fleet');

const WORKLIST_HEADER = ['machine', 'tier', 'deadline', 'asset', 'name', 'sha256', 'where', 'reason'];

// What is wrong with a work list's text against the rows expected of it:
// a row missing or one too many (each named), rows out of order, a row for
// a certificate known to be a trust anchor.
function checkWorklist(text, expect) {
  const problems = [];
  const rows = csvRows(text);
  if (rows === null) return ['worklist: not well-formed CSV'];
  const [head, ...body] = rows;
  if (JSON.stringify(head) !== JSON.stringify(WORKLIST_HEADER)) {
    problems.push(`worklist: header ${JSON.stringify(head)}, want ${JSON.stringify(WORKLIST_HEADER)}`);
  }
  const want = expect.worklist || [];
  const anchors = new Set(expect.trustAnchors || []);
  body.forEach((r, i) => {
    if (r.length !== WORKLIST_HEADER.length) {
      problems.push(`worklist row ${i + 1}: ${r.length} fields, want ${WORKLIST_HEADER.length}`);
    }
    if (r[3] === 'certificate' && anchors.has(r[5])) {
      problems.push(`worklist row ${i + 1}: trust anchor ${r[5]} is its vendor's to replace`);
    }
  });
  // Rows as texts, counted, so that a row dropped and one added are named.
  const count = (list) => {
    const m = new Map();
    for (const r of list) m.set(JSON.stringify(r), (m.get(JSON.stringify(r)) || 0) + 1);
    return m;
  };
  const got = count(body);
  const wanted = count(want);
  for (const [r, n] of wanted) {
    if ((got.get(r) || 0) < n) problems.push(`worklist: row missing: ${r}`);
  }
  for (const [r, n] of got) {
    if ((wanted.get(r) || 0) < n) problems.push(`worklist: unexpected row: ${r}`);
  }
  if (body.length !== want.length) problems.push(`worklist: ${body.length} rows, want ${want.length}`);
  if (!problems.length) {
    const at = body.findIndex((r, i) => JSON.stringify(r) !== JSON.stringify(want[i]));
    if (at >= 0) problems.push(`worklist row ${at + 1}: out of order, want ${JSON.stringify(want[at])}`);
  }
  return problems;
}

// The accessibility rules of axe-core that the page must pass at each
// width: every rule it runs by default, violations counted per rule.
async function axeViolations(page) {
  // Evaluated through the browser's debugging protocol, which the page's
  // policy does not govern: the page itself holds and runs no script.
  await page.evaluate(axeSource());
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => `${v.id} (${v.nodes.length}): ${v.nodes.slice(0, 3)
      .map((n) => n.target.join(' ')).join(', ')}`);
  });
}

// Elements the writer uses; anything else in the DOM came from somewhere else.
const ALLOWED_ELEMENTS = new Set([
  'html', 'head', 'meta', 'title', 'style', 'body', 'header', 'main', 'footer', 'section', 'nav',
  'h1', 'h2', 'h3', 'p', 'ul', 'ol', 'li', 'dl', 'dt', 'dd', 'div', 'span', 'bdi', 'strong', 'em',
  'small', 'code', 'abbr', 'time', 'figure', 'figcaption', 'table', 'caption', 'thead', 'tbody',
  'tfoot', 'tr', 'th', 'td', 'a', 'details', 'summary',
  // inline SVG
  'svg', 'g', 'rect', 'line', 'path', 'text', 'tspan', 'desc', 'defs', 'pattern', 'circle',
]);
const FORBIDDEN_ATTRIBUTES = new Set([
  'href', 'xlink:href', 'src', 'srcset', 'action', 'formaction', 'background', 'poster', 'data',
  'ping', 'style', 'srcdoc', 'manifest', 'codebase',
]);

function fail(problems, text) {
  problems.push(text);
}

// Loads the page in a fresh context of the browser and returns what is
// wrong with it, as texts; the screenshots (unless left out) are
// NAME-desktop.png, NAME-narrow.png and NAME-print.png in shotDir.
async function checkReport(browser, htmlPath, expect, shotDir, name,
  { screenshots = true, axe = true } = {}) {
  const problems = [];
  const url = pathToFileURL(path.resolve(htmlPath)).href;
  fs.mkdirSync(shotDir, { recursive: true });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const requests = [];
  // Every request is recorded; none but the document itself may go out.
  await context.route('**/*', (route) => {
    const u = route.request().url();
    if (u === url) return route.continue();
    return route.abort();
  });
  const page = await context.newPage();
  page.on('request', (req) => requests.push(req.url()));
  page.on('console', (msg) => {
    if (msg.type() === 'error' || msg.type() === 'warning') {
      fail(problems, `console ${msg.type()}: ${msg.text()}`);
    }
  });
  page.on('pageerror', (err) => fail(problems, `page error: ${err.message}`));

  const response = await page.goto(url, { waitUntil: 'load' });
  if (!response) fail(problems, 'no response for the document');

  // The style sheet is allowed by its hash alone: say which hash it needs.
  const styles = await page.evaluate(() => ({
    texts: [...document.querySelectorAll('style')].map((s) => s.textContent),
    csp: (document.querySelector('meta[http-equiv="Content-Security-Policy"]') || {}).content || '',
  }));
  for (const css of styles.texts) {
    const hash = `'sha256-${crypto.createHash('sha256').update(css, 'utf8').digest('base64')}'`;
    if (!styles.csp.includes(`style-src ${hash}`)) {
      fail(problems, `the style element needs style-src ${hash} in the policy`);
    }
  }

  const dom = await page.evaluate(
    ({ allowed, forbidden }) => {
      const out = { problems: [] };
      const bad = (t) => out.problems.push(t);
      const head = document.head;
      const first = head.firstElementChild;
      const second = first && first.nextElementSibling;
      if (!first || first.tagName !== 'META' || first.getAttribute('charset') !== 'utf-8') {
        bad('the head does not start with <meta charset="utf-8">');
      }
      const csp = second && second.getAttribute('http-equiv') === 'Content-Security-Policy' ?
        second.getAttribute('content') : null;
      if (csp === null) {
        bad('no Content-Security-Policy meta element right after the charset');
      } else {
        const directives = new Map(csp.split(';').map((d) => d.trim()).filter((d) => d)
          .map((d) => { const [k, ...v] = d.split(/\s+/); return [k, v]; }));
        const dflt = directives.get('default-src');
        if (!dflt || dflt.length !== 1 || dflt[0] !== "'none'") bad(`CSP default-src is not 'none': ${csp}`);
        for (const k of ['script-src', 'connect-src', 'font-src', 'frame-src', 'object-src', 'media-src', 'worker-src']) {
          if (directives.has(k)) bad(`CSP opens ${k}: ${csp}`);
        }
        const img = directives.get('img-src');
        if (img && img.some((v) => v !== 'data:')) bad(`CSP img-src allows more than data: ${csp}`);
        if (!directives.has('base-uri') || !directives.has('form-action')) {
          bad(`CSP does not restrict base-uri and form-action: ${csp}`);
        }
      }
      if (document.scripts.length !== 0) bad(`${document.scripts.length} script elements`);
      for (const el of document.querySelectorAll('*')) {
        const tag = el.localName;
        if (!allowed.includes(tag)) bad(`unexpected element <${tag}>`);
        for (const a of el.attributes) {
          const n = a.name.toLowerCase();
          if (n.startsWith('on') || forbidden.includes(n)) {
            // Links within the document are the only ones allowed.
            if (!(n === 'href' && tag === 'a' && a.value.startsWith('#'))) {
              bad(`attribute ${n}="${a.value}" on <${tag}>`);
            }
          }
        }
        if (tag === 'meta' && el.getAttribute('http-equiv') &&
            el.getAttribute('http-equiv') !== 'Content-Security-Policy') {
          bad(`meta http-equiv=${el.getAttribute('http-equiv')}`);
        }
      }
      if (document.querySelectorAll('h1').length !== 1) bad('not exactly one h1');
      if (!document.title) bad('no document title');
      if (document.documentElement.getAttribute('lang') !== 'en') bad('no lang="en" on <html>');
      for (const svg of document.querySelectorAll('svg')) {
        const id = svg.getAttribute('data-chart') || '(unnamed chart)';
        const title = svg.querySelector(':scope > title');
        const desc = svg.querySelector(':scope > desc');
        if (svg.getAttribute('role') !== 'img') bad(`${id}: svg without role="img"`);
        if (!title || !title.textContent.trim()) bad(`${id}: svg without a title`);
        if (!desc || !desc.textContent.trim()) bad(`${id}: svg without a text alternative`);
        // Named by the title alone, described by the text alternative.
        const labelled = (svg.getAttribute('aria-labelledby') || '').split(/\s+/);
        const described = (svg.getAttribute('aria-describedby') || '').split(/\s+/);
        if (!title || labelled.length !== 1 || labelled[0] !== title.id) {
          bad(`${id}: aria-labelledby does not name the title alone`);
        }
        if (!desc || !described.includes(desc.id)) {
          bad(`${id}: aria-describedby does not name the text alternative`);
        }
      }
      for (const table of document.querySelectorAll('table')) {
        const id = table.id || '(unnamed table)';
        const heads = table.querySelectorAll('thead th[scope="col"]');
        if (heads.length === 0) bad(`${id}: no column header cells`);
        if (!table.querySelector('caption')) bad(`${id}: no caption`);
        for (const row of table.querySelectorAll('tbody tr')) {
          if (row.children.length !== heads.length) {
            bad(`${id}: a row of ${row.children.length} cells under ${heads.length} headers`);
            break;
          }
        }
      }
      return out;
    },
    { allowed: [...ALLOWED_ELEMENTS], forbidden: [...FORBIDDEN_ATTRIBUTES] });
  for (const p of dom.problems) fail(problems, p);

  // What a screen reader announces for each chart, from the browser's own
  // accessibility tree: a name, then a description. A text that is in both
  // is read out twice.
  const cdp = await context.newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  for (const n of nodes) {
    if (n.ignored || !n.role || n.role.value !== 'image') continue;
    const name = n.name ? String(n.name.value) : '';
    const description = n.description ? String(n.description.value) : '';
    const which = JSON.stringify(name.slice(0, 60));
    if (!name.trim()) fail(problems, 'a chart without an accessible name');
    if (!description.trim()) {
      fail(problems, `chart ${which}: no accessible description`);
    } else if (name.includes(description) || description.includes(name)) {
      fail(problems, `chart ${which}: its description is read out twice, in its name too`);
    }
  }
  await cdp.detach();

  const found = await page.evaluate((ex) => {
    const out = { problems: [] };
    const bad = (t) => out.problems.push(t);
    for (const [key, want] of Object.entries(ex.figures || {})) {
      const el = document.querySelector(`[data-figure="${key}"]`);
      if (!el) bad(`figure ${key}: missing`);
      else if (el.textContent !== want) bad(`figure ${key}: "${el.textContent}", want "${want}"`);
    }
    for (const [key, want] of Object.entries(ex.tables || {})) {
      const table = document.getElementById(key);
      if (!table) { bad(`table ${key}: missing`); continue; }
      const rows = [...table.querySelectorAll('tbody tr')];
      if (rows.length !== want.rows) bad(`table ${key}: ${rows.length} rows, want ${want.rows}`);
      const more = document.querySelector(`[data-more-of="${key}"]`);
      const moreCount = more ? Number(more.getAttribute('data-more')) : 0;
      if (moreCount !== (want.more || 0)) bad(`table ${key}: ${moreCount} more, want ${want.more || 0}`);
      if (more && !more.textContent.includes(`${moreCount.toLocaleString('en-US')} more`)) {
        bad(`table ${key}: the truncation note does not say how many more: "${more.textContent}"`);
      }
      (want.first || []).forEach((cells, i) => {
        const got = rows[i] ? [...rows[i].children].map((c) => c.textContent) : null;
        if (JSON.stringify(got) !== JSON.stringify(cells)) {
          bad(`table ${key} row ${i + 1}: ${JSON.stringify(got)}, want ${JSON.stringify(cells)}`);
        }
      });
    }
    for (const [key, want] of Object.entries(ex.charts || {})) {
      const svg = document.querySelector(`svg[data-chart="${key}"]`);
      if (!svg) { bad(`chart ${key}: missing`); continue; }
      const bars = [...svg.querySelectorAll('[data-count]')].map((b) => [b.getAttribute('data-label'), Number(b.getAttribute('data-count'))]);
      if (JSON.stringify(bars) !== JSON.stringify(want.bars)) {
        bad(`chart ${key}: bars ${JSON.stringify(bars)}, want ${JSON.stringify(want.bars)}`);
      }
    }
    if (ex.texts && ex.texts.length) {
      const whole = new Set();
      for (const el of document.querySelectorAll('*')) whole.add(el.textContent);
      for (const t of ex.texts) {
        if (!whole.has(t)) bad(`no element has exactly the text ${JSON.stringify(t)}`);
      }
    }
    return out;
  }, expect);
  for (const p of found.problems) fail(problems, p);

  if (screenshots) {
    await page.screenshot({ path: path.join(shotDir, `${name}-desktop.png`), fullPage: true });
  }
  if (axe) {
    for (const v of await axeViolations(page)) fail(problems, `axe at 1280 px: ${v}`);
  }
  await page.setViewportSize({ width: 390, height: 844 });
  const overflow = await page.evaluate(() =>
    document.documentElement.scrollWidth - document.documentElement.clientWidth);
  if (overflow > 0) fail(problems, `at 390 px the page scrolls sideways by ${overflow} px`);
  // Every box that scrolls at this width can be reached from the keyboard.
  const unreachable = await page.evaluate(() => [...document.querySelectorAll('*')].filter((el) => {
    const o = getComputedStyle(el).overflowX;
    if (!(o === 'auto' || o === 'scroll') || el.scrollWidth <= el.clientWidth) return false;
    return !(el.tabIndex >= 0 && el.hasAttribute('tabindex')) &&
      !el.querySelector('a[href], [tabindex]:not([tabindex="-1"])');
  }).map((el) => el.id || (el.querySelector('[id]') || {}).id || el.localName));
  for (const u of unreachable) fail(problems, `at 390 px a scrolling box is not keyboard-focusable: ${u}`);
  if (axe) {
    for (const v of await axeViolations(page)) fail(problems, `axe at 390 px: ${v}`);
  }
  if (screenshots) {
    await page.screenshot({ path: path.join(shotDir, `${name}-narrow.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.emulateMedia({ media: 'print' });
  if (screenshots) {
    await page.screenshot({ path: path.join(shotDir, `${name}-print.png`), fullPage: true });
  }

  const others = requests.filter((u) => u !== url);
  for (const u of others) fail(problems, `request to ${u}`);
  if (!requests.includes(url)) fail(problems, 'the document itself was not requested');
  await context.close();
  return problems;
}


async function main() {
  const [htmlPath, expectPath, shotDir, name, worklistPath] = process.argv.slice(2);
  if (!htmlPath || !expectPath || !shotDir || !name) {
    console.error('usage: node check_report.js REPORT.html EXPECT.json SHOT-DIR NAME [WORKLIST.csv]');
    process.exit(2);
  }
  const expect = JSON.parse(fs.readFileSync(expectPath, 'utf8'));
  const browser = await launch();
  let problems;
  try {
    problems = await checkReport(browser, htmlPath, expect, shotDir, name);
  } finally {
    await browser.close();
  }
  if (worklistPath) problems.push(...checkWorklist(fs.readFileSync(worklistPath, 'utf8'), expect));
  if (problems.length) {
    for (const p of problems) console.error(`FAIL ${name}: ${p}`);
    process.exit(1);
  }
  console.log(`ok ${name}: ${htmlPath}${worklistPath ? ` and ${worklistPath}` : ''} ` +
    `(screenshots in ${shotDir})`);
}

module.exports = { checkReport, checkWorklist };

if (require.main === module) {
  main().catch((err) => {
    console.error(err && err.stack ? err.stack : String(err));
    process.exit(1);
  });
}
