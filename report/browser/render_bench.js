// How long headless chromium takes to show a report: from the start of the
// navigation to the second animation frame after the load event (layout and
// first paint done), the median of several loads, each in a fresh context.
// The baseline is the same measure for an empty page in the same run.
//
//   node render_bench.js REPORT.html [RUNS [BASELINE.html]]
// prints one line per page: "<name> <median ms> <min ms> <max ms> <elements>
// <median first paint ms>"
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');
const { launch } = require('./browser');

async function timeLoad(browser, file) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.route('**/*', (route) =>
    route.request().url().startsWith('file:') ? route.continue() : route.abort());
  const page = await context.newPage();
  const start = process.hrtime.bigint();
  await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
  const { elements, paint } = await page.evaluate(() => new Promise((resolve) =>
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const p = performance.getEntriesByName('first-contentful-paint')[0] ||
        performance.getEntriesByName('first-paint')[0];
      resolve({ elements: document.getElementsByTagName('*').length, paint: p ? p.startTime : -1 });
    }))));
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  await context.close();
  return { ms, elements, paint };
}

async function measure(browser, file, runs) {
  const times = [];
  const paints = [];
  let elements = 0;
  for (let i = 0; i < runs; ++i) {
    const r = await timeLoad(browser, file);
    times.push(r.ms);
    paints.push(r.paint);
    elements = r.elements;
  }
  times.sort((a, b) => a - b);
  paints.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], min: times[0], max: times[times.length - 1],
    elements, paint: paints[Math.floor(paints.length / 2)] };
}

async function main() {
  const [report, runsText, baseline] = process.argv.slice(2);
  const runs = Number(runsText || 5);
  const empty = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'korvanel-render-')), 'empty.html');
  fs.writeFileSync(empty, '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">' +
    '<title>empty</title></head><body></body></html>\n');
  const browser = await launch();
  try {
    await timeLoad(browser, empty);  // warm-up: the first context costs more
    const pages = [['empty', empty], ['report', path.resolve(report)]];
    if (baseline) pages.push(['baseline', path.resolve(baseline)]);
    for (const [name, file] of pages) {
      const m = await measure(browser, file, runs);
      console.log(`${name} ${m.median.toFixed(1)} ${m.min.toFixed(1)} ${m.max.toFixed(1)} ${m.elements} ` +
        `${m.paint.toFixed(1)}`);
    }
  } finally {
    await browser.close();
    fs.rmSync(path.dirname(empty), { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : String(err));
  process.exit(1);
});
