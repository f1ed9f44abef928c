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

// In the program's order: font fix, toolbar hide, window chrome.
const SCRIPTS = ['font_fix.js', 'toolbar_hide.js', 'window_chrome.js'].map((name) =>
  fs.readFileSync(path.join(SCRIPTS_DIR, name), 'utf8'));

// The message handler the title bar posts its actions to.
const HANDLER = 'windowAction';

// Stands in for the program's message handler, which the web view gives the
// title bar's own script world: records every action posted, in order.
const HANDLER_STUB = `(() => {
  window.__windowActions = [];
  window.webkit = { messageHandlers: { ${HANDLER}: { postMessage: (m) => window.__windowActions.push(m) } } };
})();`;

// The title bar's buttons are in a closed shadow root, out of the page's
// reach. The tests keep a handle on it, as the user's eyes and hands have:
// window.__testBarRoot is the root of the bar made last. (The program runs
// the bar's script in a world of its own; here it shares the page's, so the
// handle is taken before the script runs.)
const BAR_ROOT_KEEPER = `(() => {
  const attach = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (init) {
    const root = attach.call(this, init);
    if (this.id === 'icloud-win-chrome') window.__testBarRoot = root;
    return root;
  };
})();`;

// Serves fixtures/<name>.html for /<name> (any query) and records every
// request, so a test can tell that a press sent the page nowhere.
async function startServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const url = new URL(req.url, 'http://x');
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
    requests,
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
// the load-time evaluation in the top frame. With chromeTexts, the window
// chrome's script gets them in front of it, as the program gives it its
// texts in the user's language.
async function openPage(context, url, { chromeTexts } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  await page.addInitScript(HANDLER_STUB);
  await page.addInitScript(BAR_ROOT_KEEPER);
  const given = chromeTexts ? `var __rolodeckChromeTexts = ${JSON.stringify(chromeTexts)};\n` : '';
  for (const text of SCRIPTS) await page.addInitScript(text === SCRIPTS[2] ? given + text : text);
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

module.exports = { SCRIPTS, startServer, startBrowser, openPage, evaluateScripts, useServerAndBrowser };
