'use strict';
// Shared set-up for the page-script tests: the three script texts, a local web
// server for the fixture pages, and headless Chromium with the scripts
// injected the way the program injects them.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { chromium } = require('playwright-core');

const SCRIPTS_DIR = process.env.ROLODECK_SCRIPTS_DIR || path.resolve(__dirname, '../../webhost/scripts');
const FIXTURES_DIR = path.join(__dirname, 'fixtures');
const CHROME_PATH = '/__icloud_win_chrome__/';

// In the program's order: font fix, toolbar hide, window chrome.
const SCRIPTS = ['font_fix.js', 'toolbar_hide.js', 'window_chrome.js'].map((name) =>
  fs.readFileSync(path.join(SCRIPTS_DIR, name), 'utf8'));

// Stands in for the program's navigation handler: records every navigation the
// page starts towards the chrome path and cancels it. The navigate event fires
// for each attempt, even one that a later assignment would replace before its
// request leaves the browser.
const NAV_RECORDER = `(() => {
  window.__chromeNavs = [];
  if (window.top !== window || !window.navigation) return;
  navigation.addEventListener('navigate', (e) => {
    if (new URL(e.destination.url).pathname.indexOf(${JSON.stringify(CHROME_PATH)}) === -1) return;
    window.__chromeNavs.push(e.destination.url);
    e.preventDefault();
  });
})();`;

// Serves fixtures/<name>.html for /<name> (any query); the chrome path answers
// 204 so that a navigation that slips through leaves the page in place.
async function startServer() {
  const chromeRequests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith(CHROME_PATH)) {
      chromeRequests.push(req.url);
      res.writeHead(204);
      res.end();
      return;
    }
    const file = path.join(FIXTURES_DIR, path.basename(url.pathname) + '.html');
    if (!fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    origin: `http://127.0.0.1:${port}`,
    // Another origin on the same server, for cross-origin frames.
    otherOrigin: `http://localhost:${port}`,
    chromeRequests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

async function startBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'rolodeck-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.ROLODECK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 800, height: 500 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Evaluates the three scripts again in a frame, as the program does at the
// start and end of every page load.
async function evaluateScripts(frame) {
  for (const text of SCRIPTS) await frame.evaluate(text);
}

// A page with the scripts registered for document creation in every frame
// (the web view runs them in sub-frames too), loaded at url and then given
// the load-time evaluation in the top frame.
async function openPage(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  await page.addInitScript(NAV_RECORDER);
  for (const text of SCRIPTS) await page.addInitScript(text);
  await page.goto(url);
  await evaluateScripts(page.mainFrame());
  page.scriptErrors = errors;
  return page;
}

// Starts the fixture server and the browser before a test file's tests and
// stops them after; the returned object holds both once started.
function useServerAndBrowser() {
  const { before, after } = require('node:test');
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await startBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

module.exports = { CHROME_PATH, SCRIPTS, startServer, startBrowser, openPage, evaluateScripts, useServerAndBrowser };
