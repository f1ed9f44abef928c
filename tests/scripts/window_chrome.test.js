'use strict';
// The title bar: its look, its buttons' requests to the program and its
// survival when the page removes it.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, useServerAndBrowser } = require('./harness');

const env = useServerAndBrowser();

// Reads the bar's geometry and colours, through the test's handle on the
// bar's closed shadow root.
function barLayout() {
  const rect = (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, left: r.left, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const host = document.getElementById('icloud-win-chrome');
  const root = window.__testBarRoot;
  const bar = root.querySelector('.icloud-win-chrome-bar');
  const buttons = [...root.querySelectorAll('button')];
  const close = root.querySelector('[data-action="close"]');
  const c = rect(close);
  const hit = root.elementFromPoint((c.left + c.right) / 2, (c.top + c.bottom) / 2);
  return {
    parent: host.parentNode === document.documentElement,
    role: host.getAttribute('role'),
    label: host.getAttribute('aria-label'),
    bar: rect(host),
    inner: rect(bar),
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
    barRules: root.querySelector('style').sheet.cssRules.length,
    sidebar: rect(document.getElementById('sidebar')),
    sidebarBottom: rect(document.getElementById('sidebar-bottom')),
    main: rect(document.getElementById('main')),
    viewport: { width: innerWidth, height: innerHeight },
  };
}

// The box of an element of the bar (a CSS selector inside its shadow root),
// in page coordinates.
const barBox = (page, selector) => page.evaluate((sel) => {
  const r = window.__testBarRoot.querySelector(sel).getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}, selector);

// Centre of a bar button in page coordinates.
async function buttonCentre(page, action) {
  const box = await barBox(page, `[data-action="${action}"]`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Gives a bar button the keyboard focus, as the user's Tab would.
const focusButton = (page, action) =>
  page.evaluate((a) => window.__testBarRoot.querySelector(`[data-action="${a}"]`).focus(), action);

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
      assert.deepEqual(l.inner, l.bar);
      assert.equal(l.background, background);
      assert.equal(l.color, color);
      assert.ok(l.dragFirst);
      assert.equal(l.styleRules, 5, 'every rule of the page layout parses');
      assert.equal(l.barRules, 12, 'every rule of the bar parses');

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

      const close = await buttonCentre(page, 'close');
      await page.mouse.move(close.x, close.y);
      const hover = await page.evaluate(() =>
        getComputedStyle(window.__testBarRoot.querySelector('[data-action="close"]')).backgroundColor);
      assert.equal(hover, 'rgb(229, 72, 77)');
      assert.deepEqual(page.scriptErrors, []);
      await page.close();
    });
  }
});

describe('title bar texts', () => {
  it('are the ones the program gives, English for any it leaves out', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`, {
      chromeTexts: { bar: 'Fenster', refresh: 'Aktualisieren', minimize: '', close: 'Schließen' },
    });
    const l = await page.evaluate(barLayout);
    assert.equal(l.label, 'Fenster');
    assert.deepEqual(l.buttons.map((b) => [b.action, b.title, b.aria]), [
      ['refresh', 'Aktualisieren', 'Aktualisieren'],
      ['minimize', 'Minimize', 'Minimize'],
      ['maximize', 'Maximize', 'Maximize'],
      ['close', 'Schließen', 'Schließen'],
    ]);
    assert.deepEqual(page.scriptErrors, []);
    await page.close();
  });
});

// The actions the bar posted to the program's handler, in order.
const actions = (page) => page.evaluate(() => window.__windowActions.slice());

// The requests the server saw from the given count on: a press must send the
// page nowhere.
const requestsSince = (count) => env.server.requests.slice(count);

describe('title bar buttons', () => {
  it('turn one press into one request, however the press arrives', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    const requests = env.server.requests.length;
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
    assert.deepEqual(await actions(page), ['refresh']);

    // Right and middle presses do nothing and do not use up the 250 ms window.
    await page.waitForTimeout(300);
    await page.evaluate(() => { window.__events = []; });
    const maximize = await buttonCentre(page, 'maximize');
    await page.mouse.click(maximize.x, maximize.y, { button: 'right' });
    await page.mouse.click(maximize.x, maximize.y, { button: 'middle' });
    const events = await page.evaluate(() => window.__events);
    assert.ok(events.includes('pointerdown:2') && events.includes('pointerdown:1'), events.join());
    assert.equal((await actions(page)).length, 1);
    await page.mouse.click(maximize.x, maximize.y);
    assert.deepEqual((await actions(page)).slice(1), ['maximize']);

    // A double click is one request: its second press comes within 250 ms.
    await page.waitForTimeout(300);
    const minimize = await buttonCentre(page, 'minimize');
    await page.mouse.dblclick(minimize.x, minimize.y, { delay: 40 });
    assert.deepEqual((await actions(page)).slice(2), ['minimize']);
    await page.waitForTimeout(300);
    const close = await buttonCentre(page, 'close');
    await page.mouse.click(close.x, close.y);
    assert.deepEqual((await actions(page)).slice(3), ['close']);

    // The drag filler is no button.
    await page.waitForTimeout(300);
    const drag = await barBox(page, '.icloud-win-chrome-drag');
    await page.mouse.click(drag.x + 20, drag.y + drag.height / 2);
    assert.equal((await actions(page)).length, 4);
    assert.deepEqual(requestsSince(requests), [], 'a press sent the page somewhere');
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
    await focusButton(page, 'refresh');
    await page.keyboard.press('Enter');
    assert.deepEqual(await actions(page), ['maximize', 'refresh']);
    await page.close();
  });

  it('let a keyboard activation through after a press whose click never came', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    // Close hides the window at pointerdown, so its click never reaches Close:
    // here the pointer is let go over the drag filler instead.
    const close = await buttonCentre(page, 'close');
    const drag = await barBox(page, '.icloud-win-chrome-drag');
    await page.mouse.move(close.x, close.y);
    await page.mouse.down();
    await page.mouse.move(drag.x + 20, drag.y + drag.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.waitForTimeout(300);
    await focusButton(page, 'refresh');
    await page.keyboard.press('Enter');
    // The same after a cancelled pointer (a touch the system took back).
    await page.waitForTimeout(300);
    const maximize = await buttonCentre(page, 'maximize');
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: maximize.x, y: maximize.y }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchCancel', touchPoints: [] });
    await page.waitForTimeout(300);
    await focusButton(page, 'refresh');
    await page.keyboard.press('Enter');
    assert.deepEqual(await actions(page), ['close', 'refresh', 'maximize', 'refresh']);
    await page.close();
  });

  it('are out of the page script\'s reach: it can neither find, focus nor press them', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    const requests = env.server.requests.length;
    const seen = await page.evaluate(() => {
      const host = document.getElementById('icloud-win-chrome');
      host.focus();
      return {
        buttons: document.querySelectorAll('#icloud-win-chrome button, #icloud-win-chrome [data-action]').length,
        shadowRoot: host.shadowRoot,
        children: host.children.length,
        focused: document.activeElement === document.body || document.activeElement === null,
      };
    });
    assert.deepEqual(seen, { buttons: 0, shadowRoot: null, children: 0, focused: true });
    // Enter and Space then go to the page, not to Close.
    await page.keyboard.press('Space');
    await page.keyboard.press('Enter');
    // Every way a script can press a button it holds, 300 ms apart so the
    // bar's 250 ms window cannot be what swallows them: on the bar's element,
    // and even on the buttons themselves (the test's handle, which a page does
    // not have).
    await page.evaluate(async () => {
      const pause = () => new Promise((resolve) => setTimeout(resolve, 300));
      const host = document.getElementById('icloud-win-chrome');
      const close = window.__testBarRoot.querySelector('[data-action="close"]');
      for (const target of [host, close, close.querySelector('path')]) {
        if (target.click) target.click();
        await pause();
        target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, composed: true, cancelable: true, button: 0 }));
        await pause();
        target.dispatchEvent(new MouseEvent('click', { bubbles: true, composed: true, cancelable: true, button: 0, detail: 1 }));
        await pause();
      }
      // A real press on Refresh after its data-action was rewritten still asks for Refresh.
      window.__testBarRoot.querySelector('[data-action="refresh"]').setAttribute('data-action', 'close');
    });
    assert.deepEqual(await actions(page), []);
    assert.deepEqual(requestsSince(requests), [], 'a synthetic press sent the page somewhere');
    const refresh = await barBox(page, 'button');
    await page.mouse.click(refresh.x + refresh.width / 2, refresh.y + refresh.height / 2);
    assert.deepEqual(await actions(page), ['refresh']);
    await page.close();
  });

  it('keep their look and place whatever the page\'s style sheets say', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    const before = await page.evaluate(barLayout);
    // The page makes Close invisible and as large as the page, every way it can
    // name the bar: its id, its element's inline style, its classes, its parts.
    await page.evaluate(() => {
      const huge = 'position:fixed!important;left:0!important;top:0!important;width:100vw!important;' +
        'height:100vh!important;opacity:0!important;z-index:2147483647!important;display:block!important;';
      const style = document.createElement('style');
      style.textContent =
        `#icloud-win-chrome, #icloud-win-chrome *, div[role="banner"] > *, .icloud-win-chrome-btn--close,
         [data-action="close"], #icloud-win-chrome::part(close), :root > div:last-child { ${huge} }`;
      document.head.appendChild(style);
      document.getElementById('icloud-win-chrome').setAttribute('style', huge);
    });
    const after = await page.evaluate(barLayout);
    assert.deepEqual(after.bar, before.bar);
    assert.deepEqual(after.buttons, before.buttons);
    assert.equal(after.background, before.background);
    // A press in the middle of the page is the page's.
    await page.evaluate(() => {
      window.__pagePresses = 0;
      document.getElementById('main').addEventListener('pointerdown', () => window.__pagePresses++);
    });
    await page.mouse.click(after.viewport.width / 2, after.viewport.height / 2);
    assert.equal(await page.evaluate(() => window.__pagePresses), 1);
    assert.deepEqual(await actions(page), []);
    const close = await buttonCentre(page, 'close');
    await page.mouse.click(close.x, close.y);
    assert.deepEqual(await actions(page), ['close']);
    await page.close();
  });

  it('leave the page where it is, whatever its address', async () => {
    const url = `${env.server.origin}/app/contacts?lang=en&view=all#contact/42`;
    const page = await openPage(env.browser.context, url);
    const requests = env.server.requests.length;
    const minimize = await buttonCentre(page, 'minimize');
    await page.mouse.click(minimize.x, minimize.y);
    assert.deepEqual(await actions(page), ['minimize']);
    assert.deepEqual(requestsSince(requests), []);
    assert.equal(page.url(), url);
    await page.close();
  });
});

describe('title bar upkeep', () => {
  it('comes back within one frame when the page removes it', async () => {
    const page = await openPage(env.browser.context, `${env.server.origin}/contacts`);
    const result = await page.evaluate(async () => {
      const old = document.getElementById('icloud-win-chrome');
      const oldRoot = window.__testBarRoot;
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
          buttons: bar ? window.__testBarRoot.querySelectorAll('button[data-action]').length : 0,
          newRoot: window.__testBarRoot !== oldRoot,
          style: document.querySelectorAll('#icloud-win-chrome-style').length,
        });
      }));
    });
    assert.deepEqual(result, { removed: true, back: true, parentIsRoot: true, buttons: 4, newRoot: true, style: 1 });

    // The new bar's buttons work.
    const refresh = await buttonCentre(page, 'refresh');
    await page.mouse.click(refresh.x, refresh.y);
    assert.deepEqual(await actions(page), ['refresh']);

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
