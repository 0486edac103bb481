// Starts Debian's chromium, headless, through playwright-core.
//
// The browser is the one installed on the machine (KORVANEL_CHROMIUM, or
// chromium on PATH); Playwright never fetches one of its own. The packages
// come from the directory scripts/setup installed them into
// (KORVANEL_BROWSER_MODULES overrides it). Background services that would reach for the
// network are switched off, and Playwright itself passes --no-sandbox.
'use strict';

const fs = require('fs');
const os = require('os');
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

// Where scripts/setup puts the packages, unless KORVANEL_BROWSER_MODULES says.
function modulesDir() {
  if (process.env.KORVANEL_BROWSER_MODULES) return process.env.KORVANEL_BROWSER_MODULES;
  const cache = process.env.KORVANEL_CACHE ||
    path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'korvanel');
  return path.join(cache, 'npm', 'browser', 'node_modules');
}

function loadPlaywright() {
  const dir = modulesDir();
  try {
    return require(path.join(dir, 'playwright-core'));
  } catch (err) {
    throw new Error(`playwright-core not found in ${dir} (run scripts/setup): ${err.message}`);
  }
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

// The source of axe-core, to run inside a page.
function axeSource() {
  const dir = modulesDir();
  try {
    return fs.readFileSync(path.join(dir, 'axe-core', 'axe.min.js'), 'utf8');
  } catch (err) {
    throw new Error(`axe-core not found in ${dir} (run scripts/setup): ${err.message}`);
  }
}

module.exports = { launch, findChromium, axeSource };
