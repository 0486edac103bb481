// Starts Debian's chromium, headless, through playwright-core.
//
// The browser is the one installed on the machine (KORVANEL_CHROMIUM, or
// chromium on PATH); Playwright never fetches one of its own. The packages
// come from the directory scripts/setup installed them into
// (KORVANEL_BROWSER_MODULES). Background services that would reach for the
// network are switched off, and Playwright itself passes --no-sandbox.
'use strict';

const fs = require('fs');
const path = require('path');

function findChromium() {
  const named = process.env.KORVANEL_CHROMIUM;
  if (named) return named;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (_) {
        // not here
      }
    }
  }
  return '';
}

function loadPlaywright() {
  const dir = process.env.KORVANEL_BROWSER_MODULES;
  if (!dir) throw new Error('KORVANEL_BROWSER_MODULES is not set (run scripts/setup)');
  return require(path.join(dir, 'playwright-core'));
}

async function launch() {
  const executablePath = findChromium();
  if (!executablePath) throw new Error('chromium not found on PATH (run scripts/setup)');
  const { chromium } = loadPlaywright();
  return chromium.launch({
    executablePath,
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-default-apps',
      '--disable-extensions',
    ],
  });
}

module.exports = { launch, findChromium };
