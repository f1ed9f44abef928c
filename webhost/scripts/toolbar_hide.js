// Hides the web app's own top toolbar. It keeps its width (the web app lays
// out its buttons from it) but has no height, is invisible and not clickable.
// Runs at the start of every new document, in every frame; idempotent.
(function () {
  var ID = 'icloud-win-toolbar-hide';
  var css =
    '.cloudos-toolbar-view,header.cloudos-toolbar.app,header.cloudos-toolbar,' +
    '.cw-toolbar,header.cloudos-toolbar .toolbar-view,.cloudos-toolbar-view .toolbar-view,[class*="cloudos-toolbar"]{' +
    'position:absolute!important;top:0!important;left:0!important;width:100%!important;' +
    'height:0!important;min-height:0!important;max-height:0!important;' +
    'margin:0!important;padding:0!important;border:0!important;' +
    'opacity:0!important;visibility:hidden!important;pointer-events:none!important;' +
    'z-index:-1!important;' +
    '}';

  function inject() {
    var el = document.getElementById(ID);
    if (!el) {
      var parent = document.head || document.documentElement;
      if (!parent) return;
      el = document.createElement('style');
      el.id = ID;
      parent.appendChild(el);
    }
    // Any write is a document change that the observer below sees; writing the
    // same text again would wake it every frame and starve the renderer.
    if (el.textContent !== css) el.textContent = css;
  }

  inject();
  if (!window.__rolodeckToolbarObserver) {
    var observer = new MutationObserver(function () {
      if (window.__rolodeckToolbarPending) return;
      window.__rolodeckToolbarPending = true;
      requestAnimationFrame(function () {
        window.__rolodeckToolbarPending = false;
        inject();
      });
    });
    // Before the root element exists, watch the document node itself.
    observer.observe(document.documentElement || document, { childList: true, subtree: true });
    window.__rolodeckToolbarObserver = observer;
  }
})();
