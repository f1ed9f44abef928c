'use strict';
// The title bar: its look, its buttons' requests to the program and its
// survival when the page removes it.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { CHROME_PATH, SCRIPTS, openPage, useServerAndBrowser } = require('./harness');

const env = useServerAndBrowser();

// Reads the bar's geometry and colours in the page.
function barLayout() {
  const rect = (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, left: r.left, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const bar = document.getElementById('icloud-win-chrome');
  const buttons = [...bar.querySelectorAll('button')];
  const close = bar.querySelector('[data-action="close"]');
  const c = rect(close);
  const hit = document.elementFromPoint((c.left + c.right) / 2, (c.top + c.bottom) / 2);
  return {
    parent: bar.parentNode === document.documentElement,
    role: bar.getAttribute('role'),
    label: bar.getAttribute('aria-label'),
    bar: rect(bar),
    background: getComputedStyle(bar).backgroundColor,
    color: getComputedStyle(bar).color,
    dragFirst: bar.firstElementChild.className === 'icloud-win-chrome-drag' &&
      bar.firstElementChild.getAttribute('aria-hidden') === 'true',
    buttons: buttons.map((b) => ({
      action: b.dataset.action,
      type: b.type,
      title: b.title,
      aria: b.getAttribute('aria-label'),
      rect: rect(b),
      icon: rect(b.querySelector('svg')),
      fill: b.querySelector('svg path').getAttribute('fill'),
      iconColor: getComputedStyle(b.querySelector('svg')).color,
    })),
    closeHit: close.contains(hit),
    styleRules: document.getElementById('icloud-win-chrome-style').sheet.cssRules.length,
    sidebar: rect(document.getElementById('sidebar')),
    sidebarBottom: rect(document.getElementById('sidebar-bottom')),
    main: rect(document.getElementById('main')),
    viewport: { width: innerWidth, height: innerHeight },
  };
}

describe('title bar look', () => {
  for (const [scheme, background, color] of [
    ['dark', 'rgb(18, 18, 18)', 'rgb(179, 179, 179)'],
    ['light', 'rgb(245, 245, 247)', 'rgb(110, 110, 115)'],
  ]) {
    it(`is a 28-pixel bar with four buttons on the right (${scheme})`, async () => {
      const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
      await page.emulateMedia({ colorScheme: scheme });
      const l = await page.evaluate(barLayout);
      const { width, height } = l.viewport;

      assert.ok(l.parent, 'bar hangs off the root element');
      assert.equal(l.role, 'banner');
      assert.equal(l.label, 'Window');
      assert.deepEqual(l.bar, { top: 0, left: 0, right: width, bottom: 28, width, height: 28 });
      assert.equal(l.background, background);
      assert.equal(l.color, color);
      assert.ok(l.dragFirst);
      assert.equal(l.styleRules, 15, 'every rule of the chrome style parses');

      assert.deepEqual(l.buttons.map((b) => [b.action, b.type, b.title, b.aria]), [
        ['refresh', 'button', 'Refresh', 'Refresh'],
        ['minimize', 'button', 'Minimize', 'Minimize'],
        ['maximize', 'button', 'Maximize', 'Maximize'],
        ['close', 'button', 'Close', 'Close'],
      ]);
      l.buttons.forEach((b, i) => {
        assert.equal(b.rect.width, 46);
        assert.equal(b.rect.top, 0);
        assert.equal(b.rect.right, width - 46 * (3 - i), `${b.action} sits in its slot at the right`);
        const size = b.action === 'refresh' ? 12 : 10;
        assert.equal(b.icon.width, size);
        assert.equal(b.icon.height, size);
        assert.equal(b.fill, 'currentColor');
        assert.equal(b.iconColor, color);
      });
      assert.ok(l.closeHit, 'the bar is on top of the page');

      // The page lives below the bar: fixed panes start under it, and a
      // full-viewport pane ends at the window's bottom edge.
      assert.equal(l.sidebar.top, 28);
      assert.equal(l.sidebar.bottom, height);
      assert.equal(l.sidebarBottom.bottom, height);
      assert.equal(l.main.top, 28);
      assert.ok(l.main.bottom <= height, `main pane ends at ${l.main.bottom}, window is ${height}`);

      await page.hover('#icloud-win-chrome [data-action="close"]');
      const hover = await page.evaluate(() =>
        getComputedStyle(document.querySelector('#icloud-win-chrome [data-action="close"]')).backgroundColor);
      assert.equal(hover, 'rgb(229, 72, 77)');
      assert.deepEqual(page.scriptErrors, []);
      await page.close();
    });
  }
});

// Centre of a bar button in page coordinates.
async function buttonCentre(page, action) {
  const box = await page.locator(`#icloud-win-chrome [data-action="${action}"]`).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const chromeNavs = (page) => page.evaluate(() => window.__chromeNavs.slice());

describe('title bar buttons', () => {
  it('turn one press into one request, however the press arrives', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    const origin = env.server.origin;
    // Every pointerdown and click that reaches the window, seen before the bar's handler.
    await page.evaluate(() => {
      window.__events = [];
      for (const type of ['pointerdown', 'click']) {
        window.addEventListener(type, (e) => window.__events.push(`${type}:${e.button}`), true);
      }
    });

    // A real mouse press fires pointerdown and click; one request comes out.
    const refresh = await buttonCentre(page, 'refresh');
    await page.mouse.click(refresh.x, refresh.y);
    assert.deepEqual(await page.evaluate(() => window.__events), ['pointerdown:0', 'click:0']);
    assert.deepEqual(await chromeNavs(page), [`${origin}${CHROME_PATH}refresh`]);

    // Right and middle presses do nothing and do not use up the 250 ms window.
    await page.waitForTimeout(300);
    await page.evaluate(() => { window.__events = []; });
    const maximize = await buttonCentre(page, 'maximize');
    await page.mouse.click(maximize.x, maximize.y, { button: 'right' });
    await page.mouse.click(maximize.x, maximize.y, { button: 'middle' });
    const events = await page.evaluate(() => window.__events);
    assert.ok(events.includes('pointerdown:2') && events.includes('pointerdown:1'), events.join());
    assert.equal((await chromeNavs(page)).length, 1);
    await page.mouse.click(maximize.x, maximize.y);
    assert.deepEqual((await chromeNavs(page)).slice(1), [`${origin}${CHROME_PATH}maximize`]);

    // Within 250 ms of a request a second press sends nothing; after it, one does.
    // A press on the icon counts for its button.
    await page.waitForTimeout(300);
    await page.evaluate(() => {
      const button = (a) => document.querySelector(`#icloud-win-chrome [data-action="${a}"]`);
      button('minimize').querySelector('path').dispatchEvent(
        new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0 }));
      button('close').click();
      button('refresh').click();
    });
    assert.deepEqual((await chromeNavs(page)).slice(2), [`${origin}${CHROME_PATH}minimize`]);
    await page.waitForTimeout(300);
    await page.evaluate(() => document.querySelector('#icloud-win-chrome [data-action="close"]').click());
    assert.deepEqual((await chromeNavs(page)).slice(3), [`${origin}${CHROME_PATH}close`]);

    // The drag filler is no button.
    await page.waitForTimeout(300);
    await page.evaluate(() => document.querySelector('#icloud-win-chrome .icloud-win-chrome-drag').click());
    assert.equal((await chromeNavs(page)).length, 4);
    assert.deepEqual(page.scriptErrors, []);
    await page.close();
  });

  it('turn a press held longer than 250 ms into one request', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    const maximize = await buttonCentre(page, 'maximize');
    await page.mouse.move(maximize.x, maximize.y);
    await page.mouse.down();
    await page.waitForTimeout(400);
    await page.mouse.up();
    // A keyboard activation has no pointerdown and still counts.
    await page.waitForTimeout(300);
    await page.focus('#icloud-win-chrome [data-action="refresh"]');
    await page.keyboard.press('Enter');
    assert.deepEqual(await chromeNavs(page),
      [`${env.server.origin}${CHROME_PATH}maximize`, `${env.server.origin}${CHROME_PATH}refresh`]);
    await page.close();
  });

  it('let a keyboard activation through after a press whose click never came', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    // Close hides the window at pointerdown, so its click never arrives.
    await page.evaluate(() => document.querySelector('#icloud-win-chrome [data-action="close"]').dispatchEvent(
      new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0 })));
    await page.waitForTimeout(300);
    await page.focus('#icloud-win-chrome [data-action="refresh"]');
    await page.keyboard.press('Enter');
    // The same after a cancelled pointer.
    await page.waitForTimeout(300);
    await page.evaluate(() => {
      const max = document.querySelector('#icloud-win-chrome [data-action="maximize"]');
      max.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0 }));
      max.dispatchEvent(new PointerEvent('pointercancel', { bubbles: true }));
    });
    await page.waitForTimeout(300);
    await page.keyboard.press('Enter');
    const o = env.server.origin;
    assert.deepEqual(await chromeNavs(page),
      [`${o}${CHROME_PATH}close`, `${o}${CHROME_PATH}refresh`, `${o}${CHROME_PATH}maximize`, `${o}${CHROME_PATH}refresh`]);
    // Each request is marked in the top document, where the program checks it.
    assert.equal(await page.evaluate(() => window.__icloudWinChromeRequest), 'refresh');
    await page.close();
  });

  it('request the action on the page origin without query or fragment', async () => {
    const page = await openPage(env.browser.context,
      `${env.server.origin}/app/contacts?lang=en&view=all#contact/42`);
    await page.click('#icloud-win-chrome [data-action="close"]');
    assert.deepEqual(await chromeNavs(page), [`${env.server.origin}${CHROME_PATH}close`]);
    await page.close();
  });

  it('reach the program as a real navigation of the top document', async () => {
    // Here nothing stands in for the program: the request goes to the server.
    const page = await env.browser.context.newPage();
    for (const text of SCRIPTS) await page.addInitScript(text);
    await page.goto(`${env.server.origin}/contacts?x=1#y`);
    const before = env.server.chromeRequests.length;
    await page.click('#icloud-win-chrome [data-action="minimize"]');
    for (let waited = 0; env.server.chromeRequests.length === before && waited < 5000; waited += 50) {
      await page.waitForTimeout(50);
    }
    await page.waitForTimeout(300);  // room for a second request that must not come
    assert.deepEqual(env.server.chromeRequests.slice(before), [`${CHROME_PATH}minimize`]);
    assert.equal(page.url(), `${env.server.origin}/contacts?x=1#y`, 'the refused navigation leaves the page');
    await page.close();
  });
});

describe('title bar upkeep', () => {
  it('comes back within one frame when the page removes it', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    const result = await page.evaluate(async () => {
      const old = document.getElementById('icloud-win-chrome');
      old.remove();
      document.getElementById('icloud-win-chrome-style').remove();
      const removed = !document.getElementById('icloud-win-chrome');
      // Lets the page's mutation observers see the removal before this frame callback is queued.
      await null;
      return new Promise((resolve) => requestAnimationFrame(() => {
        const bar = document.getElementById('icloud-win-chrome');
        resolve({
          removed,
          back: !!bar && bar !== old,
          parentIsRoot: !!bar && bar.parentNode === document.documentElement,
          buttons: bar ? bar.querySelectorAll('button[data-action]').length : 0,
          style: document.querySelectorAll('#icloud-win-chrome-style').length,
        });
      }));
    });
    assert.deepEqual(result, { removed: true, back: true, parentIsRoot: true, buttons: 4, style: 1 });

    // The new bar's buttons work.
    await page.click('#icloud-win-chrome [data-action="refresh"]');
    assert.deepEqual(await chromeNavs(page), [`${env.server.origin}${CHROME_PATH}refresh`]);

    // Rebuilding the body does not touch a bar that hangs off the root element.
    const same = await page.evaluate(() => {
      const bar = document.getElementById('icloud-win-chrome');
      document.body.innerHTML = '<p>rebuilt</p>';
      return document.getElementById('icloud-win-chrome') === bar;
    });
    assert.ok(same);
    await page.close();
  });
});
