'use strict';
// Font fix and toolbar hide in every frame, the chrome's top-frame rule,
// re-evaluation, and the observers' cost on a busy page.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, evaluateScripts, SCRIPTS, useServerAndBrowser } = require('./harness');

const FIRST_FONT_RULE = '@font-face{font-family:"-apple-system";src:local("Segoe UI"),local("Arial");}';
const STYLE_IDS = ['icloud-win-font-fix', 'icloud-win-toolbar-hide', 'icloud-win-chrome-style'];

const env = useServerAndBrowser();

// What the font fix and the toolbar hide did to a document, read inside it.
function frameState() {
  const font = document.getElementById('icloud-win-font-fix');
  const toolbar = document.querySelector('header.cloudos-toolbar');
  const box = toolbar.getBoundingClientRect();
  const cs = getComputedStyle(toolbar);
  return {
    fontText: font ? font.textContent : null,
    fontRules: font ? font.sheet.cssRules.length : 0,
    fontInHead: !!font && font.parentNode === document.head,
    bodyFont: getComputedStyle(document.body).fontFamily,
    toolbarHide: document.querySelectorAll('#icloud-win-toolbar-hide').length,
    toolbar: {
      height: box.height,
      fullWidth: box.width === document.documentElement.clientWidth,
      visibility: cs.visibility,
      opacity: cs.opacity,
      pointerEvents: cs.pointerEvents,
    },
    bar: document.querySelectorAll('#icloud-win-chrome').length,
    chromeStyle: document.querySelectorAll('#icloud-win-chrome-style').length,
    chromeFlag: window.__icloudWinChrome === true,
  };
}

const HIDDEN_TOOLBAR = { height: 0, fullWidth: true, visibility: 'hidden', opacity: '0', pointerEvents: 'none' };

describe('font fix and toolbar hide', () => {
  it('apply in the top page and in a sign-in frame of another origin, where no bar appears', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    const top = await page.evaluate(frameState);
    assert.ok(top.fontText.startsWith(FIRST_FONT_RULE), top.fontText.slice(0, 120));
    assert.equal(top.fontRules, 12, 'ten Apple families, the emoji font and the element rule all parse');
    assert.ok(top.fontInHead);
    assert.match(top.bodyFont, /^"Segoe UI"/);
    assert.deepEqual(top.toolbar, HIDDEN_TOOLBAR);
    assert.equal(top.bar, 1);
    assert.ok(top.chromeFlag);

    await page.evaluate((src) => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.src = src;
      frame.style.cssText = 'width:400px;height:300px';
      frame.onload = resolve;
      document.getElementById('main').appendChild(frame);
    }), `${env.server.otherOrigin}/frame`);
    const frame = page.frames().find((f) => f.url().startsWith(env.server.otherOrigin));
    assert.ok(frame, 'the sign-in frame loaded');
    // The program's load-time evaluation, should it ever reach the frame.
    await evaluateScripts(frame);
    await frame.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const sub = await frame.evaluate(frameState);
    assert.equal(sub.fontText, top.fontText);
    assert.match(sub.bodyFont, /^"Segoe UI"/);
    assert.equal(sub.toolbarHide, 1);
    assert.deepEqual(sub.toolbar, HIDDEN_TOOLBAR);
    assert.deepEqual([sub.bar, sub.chromeStyle, sub.chromeFlag], [0, 0, false]);
    assert.deepEqual(page.scriptErrors, []);
    await page.close();
  });
});

describe('re-evaluation', () => {
  it('adds no second bar, style element or observer', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    await page.evaluate(() => {
      window.__firstObservers = [window.__rolodeckToolbarObserver, window.__icloudWinChromeObserver];
    });
    for (let i = 0; i < 3; i++) await evaluateScripts(page.mainFrame());
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const state = await page.evaluate((ids) => ({
      counts: ids.concat('icloud-win-chrome').map((id) => document.querySelectorAll(`[id="${id}"]`).length),
      sameObservers: window.__rolodeckToolbarObserver === window.__firstObservers[0] &&
        window.__icloudWinChromeObserver === window.__firstObservers[1],
      observers: [window.__rolodeckToolbarObserver, window.__icloudWinChromeObserver]
        .every((o) => o instanceof MutationObserver),
    }), STYLE_IDS);
    assert.deepEqual(state, { counts: [1, 1, 1, 1], sameObservers: true, observers: true });
    await page.close();
  });

  it('runs cleanly on a document that has no root element yet', async () => {
    const page = await env.browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(`${env.server.origin}/contacts`);
    const state = await page.evaluate(async (scripts) => {
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      // A fresh frame whose document has lost its root element, as some
      // engines show it to document-creation scripts.
      const win = frame.contentWindow;
      const doc = win.document;
      doc.documentElement.remove();
      const thrown = [];
      for (const s of scripts) {
        try { win.eval(s); } catch (e) { thrown.push(String(e)); }
      }
      // When the parser's root arrives, the toolbar style follows within a frame.
      doc.appendChild(doc.createElement('html')).appendChild(doc.createElement('head'));
      await null;
      await new Promise((r) => win.requestAnimationFrame(() => win.requestAnimationFrame(r)));
      return {
        thrown,
        fontFlag: win.__icloudWinFontFix === true,
        toolbarHide: !!doc.querySelector('head > #icloud-win-toolbar-hide'),
      };
    }, SCRIPTS);
    assert.deepEqual(state, { thrown: [], fontFlag: true, toolbarHide: true });
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('observer cost', () => {
  it('a burst of page changes costs at most one injection per frame and writes nothing unchanged', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const result = await page.evaluate(async (ids) => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      // An injection looks its style element up once; so does a bar check (the
      // bar's own element is not looked up: the script keeps it).
      const lookups = {};
      const getById = Document.prototype.getElementById;
      Document.prototype.getElementById = function (id) {
        lookups[id] = (lookups[id] || 0) + 1;
        return getById.call(this, id);
      };
      // A write of a style element's text replaces its children.
      const writes = {};
      for (const id of ids) {
        writes[id] = 0;
        new MutationObserver((records) => { writes[id] += records.length; })
          .observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
      }
      let frames = 0;
      let counting = true;
      (function tick() { if (counting) { frames++; requestAnimationFrame(tick); } })();
      const snapshot = async (settle) => {
        for (let i = 0; i < settle; i++) await frame();
        const s = {
          toolbar: lookups['icloud-win-toolbar-hide'] || 0,
          bar: lookups['icloud-win-chrome-style'] || 0,
          writes: { ...writes },
          frames,
        };
        for (const k of Object.keys(lookups)) delete lookups[k];
        for (const id of ids) writes[id] = 0;
        frames = 0;
        return s;
      };
      await snapshot(0);

      const churn = document.getElementById('churn');
      // A thousand changes in one task.
      for (let i = 0; i < 1000; i++) churn.appendChild(document.createElement('span')).textContent = i;
      const oneTask = await snapshot(3);

      // A thousand changes, each seen by the observers on its own.
      for (let i = 0; i < 1000; i++) {
        churn.firstChild.remove();
        await null;
      }
      const separate = await snapshot(3);

      // A quiet page stays quiet: the observers do not feed themselves.
      const quiet = await snapshot(10);

      // A page that overwrites the styles gets them back, once.
      document.getElementById('icloud-win-toolbar-hide').textContent = '';
      document.getElementById('icloud-win-chrome-style').textContent = 'x{}';
      await null;
      await snapshot(0);
      const restored = await snapshot(3);
      restored.texts = ids.map((id) => document.getElementById(id).textContent.length > 100);

      counting = false;
      Document.prototype.getElementById = getById;
      return { oneTask, separate, quiet, restored };
    }, STYLE_IDS);

    const none = { 'icloud-win-font-fix': 0, 'icloud-win-toolbar-hide': 0, 'icloud-win-chrome-style': 0 };
    for (const name of ['oneTask', 'separate']) {
      const r = result[name];
      assert.ok(r.toolbar >= 1 && r.toolbar <= r.frames, `${name}: ${r.toolbar} injections in ${r.frames} frames`);
      assert.ok(r.bar >= 1 && r.bar <= r.frames, `${name}: ${r.bar} bar checks in ${r.frames} frames`);
      assert.deepEqual(r.writes, none, `${name}: unchanged styles are not written`);
    }
    assert.deepEqual([result.quiet.toolbar, result.quiet.bar, result.quiet.writes], [0, 0, none]);
    assert.deepEqual(result.restored.writes,
      { 'icloud-win-font-fix': 0, 'icloud-win-toolbar-hide': 1, 'icloud-win-chrome-style': 1 });
    assert.deepEqual(result.restored.texts, [true, true, true]);
    await page.close();
  });
});
