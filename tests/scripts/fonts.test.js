'use strict';
// The web app's text once the package's recommended fonts are installed
// (fonts-liberation2): the font fix asks for "Segoe UI", "Helvetica Neue",
// then Arial, and Debian has only Arial's metric twin, Liberation Sans. The
// same line drawn in the web app's font and in Liberation Sans must give the
// same pixels, and other pixels than the fallback a desktop would use without
// it (DejaVu Sans). The screenshots land in tests/e2e/out/.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage, useServerAndBrowser } = require('./harness');

const OUT = path.resolve(__dirname, '../e2e/out');
const env = useServerAndBrowser();

describe('fonts', () => {
  it('draws the web app text in Liberation Sans', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    const samples = { app: null, liberation: '"Liberation Sans"', dejavu: '"DejaVu Sans"' };
    await page.evaluate((fonts) => {
      let top = 100;
      for (const [id, font] of Object.entries(fonts)) {
        const p = document.createElement('p');
        p.id = `font-sample-${id}`;
        p.textContent = 'Anna Müller · +1 555 0100 · anna@example.org · Wörth am Rhein';
        // The web app's sample takes the font fix's rule; the others override
        // it the only way that can: an important inline declaration.
        p.style.cssText = `position:fixed;left:10px;top:${top}px;margin:0;width:760px;height:32px;` +
          'font-size:20px;line-height:32px;white-space:nowrap;color:#000;background:#fff;z-index:9' +
          (font ? `;font-family:${font} !important` : '');
        document.body.appendChild(p);
        top += 50;
      }
    }, samples);
    await page.evaluate(() => document.fonts.ready);

    fs.mkdirSync(OUT, { recursive: true });
    const shots = {};
    for (const id of Object.keys(samples)) {
      shots[id] = await page.locator(`#font-sample-${id}`).screenshot({ path: path.join(OUT, `font_${id}.png`) });
    }
    assert.match(await page.evaluate(() => getComputedStyle(document.getElementById('font-sample-app')).fontFamily),
      /^"Segoe UI"/, 'the font fix styles the sample');
    assert.ok(shots.app.equals(shots.liberation), 'the web app text is not drawn in Liberation Sans');
    assert.ok(!shots.app.equals(shots.dejavu), 'Liberation Sans and the fallback font draw alike');
    assert.deepEqual(page.scriptErrors, []);
    await page.close();
  });
});
