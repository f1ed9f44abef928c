// Draws the 28-pixel title bar with Refresh, Minimize, Maximize and Close.
// The program runs this script in a script world of its own: it shares the
// page's document but none of its globals, and only this world has the
// program's message handler. A button posts its action there, and only for a
// real press: the page's scripts can dispatch events on the bar's buttons but
// cannot make them trusted, and they cannot reach the handler at all.
// The bar's buttons live in a closed shadow root of the bar's element: the
// page's scripts cannot find, focus or rewrite them, and its style sheets
// cannot restyle them (the element itself is reset to initial values first).
// Runs at the start of every new document; running it again does nothing.
(function () {
  // Never paint the window buttons inside a sub-frame such as the sign-in sheet.
  try {
    if (window.top !== window.self) return;
  } catch (e) {
    return;
  }
  if (window.__icloudWinChrome) return;
  window.__icloudWinChrome = true;

  var BAR_ID = 'icloud-win-chrome';
  var STYLE_ID = 'icloud-win-chrome-style';
  var HANDLER = 'windowAction';
  var SVG_NS = 'http://www.w3.org/2000/svg';

  // The web app measures its toolbar to lay out its buttons, so the toolbar is
  // hidden in place rather than removed.
  var TOOLBAR_CSS =
    '.cloudos-toolbar-view,header.cloudos-toolbar.app,header.cloudos-toolbar,' +
    '.cw-toolbar,header.cloudos-toolbar .toolbar-view,.cloudos-toolbar-view .toolbar-view,[class*="cloudos-toolbar"]{' +
    'position:absolute!important;top:0!important;left:0!important;width:100%!important;' +
    'height:0!important;min-height:0!important;max-height:0!important;' +
    'margin:0!important;padding:0!important;border:0!important;' +
    'opacity:0!important;visibility:hidden!important;pointer-events:none!important;' +
    'z-index:-1!important;' +
    '}';

  var css =
    TOOLBAR_CSS +
    'html{--icloud-win-chrome-h:28px;height:100%!important;overflow:hidden!important;}' +
    // The bar's space is a transparent top border; the transform makes the
    // page's fixed-position panes start below the bar instead of under it.
    'body{' +
    'height:100%!important;max-height:100%!important;margin:0!important;' +
    'border-top:var(--icloud-win-chrome-h) solid transparent!important;' +
    'box-sizing:border-box!important;transform:translateZ(0)!important;' +
    'overflow:hidden!important;' +
    '}' +
    // Full-viewport panes are capped to the space under the bar so controls
    // pinned to their bottom stay reachable.
    'body > *{max-height:100%!important;box-sizing:border-box!important;}' +
    '[style*="100vh"]{max-height:calc(100vh - var(--icloud-win-chrome-h))!important;}';

  // The bar's own look, inside its shadow root, where no rule of the page
  // applies. The element that holds it is the page's to see: every property
  // of it is reset (an important rule of the shadow root wins over the
  // page's), and only its place and size are set again.
  var BAR_CSS =
    ':host{all:initial!important;display:block!important;position:fixed!important;' +
    'top:0!important;left:0!important;right:0!important;height:28px!important;' +
    'z-index:2147483646!important;pointer-events:none!important;}' +
    '.icloud-win-chrome-bar{' +
    'all:initial;display:flex;align-items:stretch;justify-content:flex-end;height:100%;' +
    'box-sizing:border-box;pointer-events:none;' +
    'background:#121212;color:#b3b3b3;' +
    'border-bottom:1px solid rgba(255,255,255,0.08);' +
    'font-family:"Segoe UI",system-ui,sans-serif;' +
    '}' +
    // Only the filler is a drag region: buttons nested in a drag region do not
    // receive clicks reliably.
    '.icloud-win-chrome-drag{' +
    'flex:1 1 auto;min-width:0;pointer-events:auto;' +
    '-webkit-app-region:drag;app-region:drag;' +
    '}' +
    '.icloud-win-chrome-controls{' +
    'display:flex;align-items:stretch;flex:0 0 auto;height:100%;' +
    'pointer-events:auto;-webkit-app-region:no-drag;app-region:no-drag;' +
    '}' +
    '@media (prefers-color-scheme: light){' +
    '.icloud-win-chrome-bar{background:#f5f5f7;color:#6e6e73;' +
    'border-bottom-color:rgba(0,0,0,0.08);}' +
    '}' +
    '.icloud-win-chrome-btn{' +
    'width:46px;border:0;background:transparent;color:inherit;cursor:default;' +
    'display:inline-flex;align-items:center;justify-content:center;padding:0;margin:0;' +
    '-webkit-app-region:no-drag;app-region:no-drag;' +
    '}' +
    '.icloud-win-chrome-btn--refresh svg{' +
    'width:12px;height:12px;' +
    '}' +
    '.icloud-win-chrome-btn:hover{' +
    'background:rgba(255,255,255,0.08);color:#fff;' +
    '}' +
    '@media (prefers-color-scheme: light){' +
    '.icloud-win-chrome-btn:hover{' +
    'background:rgba(0,0,0,0.06);color:#1d1d1f;}' +
    '}' +
    '.icloud-win-chrome-btn--close:hover{' +
    'background:#e5484d;color:#fff;' +
    '}' +
    'svg{display:block;pointer-events:none;width:10px;height:10px;}' +
    // On paper there is no window.
    '@media print{:host{display:none!important;}}';

  // The program puts the bar's texts in the user's language in front of this
  // script: __rolodeckChromeTexts, each button's by its action and the bar's
  // own label as "bar". A text it does not give stays English.
  var givenTexts = typeof __rolodeckChromeTexts === 'object' && __rolodeckChromeTexts ? __rolodeckChromeTexts : {};

  function textFor(key, english) {
    var text = Object.prototype.hasOwnProperty.call(givenTexts, key) ? givenTexts[key] : null;
    return typeof text === 'string' && text !== '' ? text : english;
  }

  // data-action, class, English title and aria-label, icon viewBox, icon path.
  var BUTTONS = [
    ['refresh', 'icloud-win-chrome-btn icloud-win-chrome-btn--refresh', 'Refresh', '0 0 24 24',
      'M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 6.84-2.55 7.73-6h-2.08c-.82 2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z'],
    ['minimize', 'icloud-win-chrome-btn', 'Minimize', '0 0 10 10', 'M1 5h8v1H1z'],
    ['maximize', 'icloud-win-chrome-btn', 'Maximize', '0 0 10 10', 'M1.5 1.5h7v7h-7zm1 1v5h5v-5z'],
    ['close', 'icloud-win-chrome-btn icloud-win-chrome-btn--close', 'Close', '0 0 10 10',
      'M1.2 2.1 2.1 1.2 5 4.1 7.9 1.2 8.8 2.1 5.9 5l2.9 2.9-.9.9L5 5.9 2.1 8.8l-.9-.9L4.1 5z']
  ];

  function ensureStyle() {
    var el = document.getElementById(STYLE_ID);
    if (!el) {
      var parent = document.head || document.documentElement;
      if (!parent) return;
      el = document.createElement('style');
      el.id = STYLE_ID;
      parent.appendChild(el);
    }
    // An unchanged write would still wake the observer below, every frame.
    if (el.textContent !== css) el.textContent = css;
  }

  var lastRequest = 0;

  // A press fires both pointerdown and click; the 250 ms window makes them one
  // request.
  function requestAction(action) {
    try {
      var now = Date.now();
      if (now - lastRequest < 250) return;
      lastRequest = now;
      window.webkit.messageHandlers[HANDLER].postMessage(action);
    } catch (e) {
      // The bar must never break the page.
    }
  }

  // Whether the press under way already made its request at pointerdown: its
  // click then belongs to it, however long the button was held. A press whose
  // click never comes (Close hid the window first, the pointer was cancelled)
  // must not swallow a later keyboard activation, which has no pointerdown.
  var pressRequested = false;

  function forgetPress(event) {
    if (event.isTrusted) pressRequested = false;
  }

  // The bar's own buttons and their actions. The page can rewrite a button's
  // data-action; the action a press asks for comes from here.
  var buttonActions = [];

  function actionOf(node) {
    for (; node; node = node.parentNode) {
      for (var i = 0; i < buttonActions.length; i++) {
        if (buttonActions[i][0] === node) return buttonActions[i][1];
      }
    }
    return null;
  }

  function onPress(event) {
    // Events a page script dispatches are never trusted.
    if (!event.isTrusted) return;
    if (event.button != null && event.button !== 0) return;
    var action = actionOf(event.target);
    if (!action) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.type === 'click') {
      // A keyboard click (detail 0) never belongs to an earlier pointer press.
      var ofThePress = pressRequested && event.detail !== 0;
      pressRequested = false;
      if (ofThePress) return;
    } else {
      pressRequested = true;
    }
    requestAction(action);
  }

  function makeButton(def) {
    var button = document.createElement('button');
    button.type = 'button';
    button.setAttribute('data-action', def[0]);
    button.className = def[1];
    var label = textFor(def[0], def[2]);
    button.title = label;
    button.setAttribute('aria-label', label);
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', def[3]);
    var path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', def[4]);
    path.setAttribute('fill', 'currentColor');
    svg.appendChild(path);
    button.appendChild(svg);
    return button;
  }

  // The bar's element in the document, once made.
  var host = null;

  function createBar() {
    ensureStyle();
    // On the root element, not the body: the body's transform would make the
    // fixed bar relative to the content area.
    var parent = document.documentElement || document.body;
    if (!parent) return;
    // Only the bar this script made counts, where it belongs: an element of
    // the page's with the same id is no bar.
    if (host && host.parentNode === parent) return;
    if (host && host.parentNode) host.parentNode.removeChild(host);
    host = document.createElement('div');
    host.id = BAR_ID;
    host.setAttribute('role', 'banner');
    host.setAttribute('aria-label', textFor('bar', 'Window'));
    var root = host.attachShadow({ mode: 'closed' });
    var style = document.createElement('style');
    style.textContent = BAR_CSS;
    var bar = document.createElement('div');
    bar.className = 'icloud-win-chrome-bar';
    var drag = document.createElement('div');
    drag.className = 'icloud-win-chrome-drag';
    drag.setAttribute('aria-hidden', 'true');
    var controls = document.createElement('div');
    controls.className = 'icloud-win-chrome-controls';
    buttonActions = [];
    for (var i = 0; i < BUTTONS.length; i++) {
      var button = makeButton(BUTTONS[i]);
      buttonActions.push([button, BUTTONS[i][0]]);
      controls.appendChild(button);
    }
    bar.appendChild(drag);
    bar.appendChild(controls);
    root.appendChild(style);
    root.appendChild(bar);
    // Capture phase: pointerdown arrives before drag-region hit testing can
    // swallow the click. Inside the shadow root the targets are the bar's own.
    root.addEventListener('pointerdown', onPress, true);
    root.addEventListener('click', onPress, true);
    root.addEventListener('pointercancel', forgetPress, true);
    parent.appendChild(host);
  }

  function boot() {
    createBar();
    document.addEventListener('visibilitychange', forgetPress);
    if (!window.__icloudWinChromeObserver) {
      var scheduled = false;
      var observer = new MutationObserver(function () {
        if (scheduled) return;
        scheduled = true;
        requestAnimationFrame(function () {
          scheduled = false;
          createBar();
        });
      });
      observer.observe(document.documentElement || document, { childList: true, subtree: true });
      window.__icloudWinChromeObserver = observer;
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', boot);
  } else {
    boot();
  }
})();
