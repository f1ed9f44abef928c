// Substitutes Windows fonts for the Apple font names the web app asks for.
// Runs at the start of every new document, in every frame; idempotent.
(function () {
  var ID = 'icloud-win-font-fix';
  var FAMILIES = [
    '-apple-system', 'BlinkMacSystemFont', 'SF Pro Text', 'SF Pro Display', 'SF Pro',
    'SFNS Text', 'SFNSDisplay', '.SF NS Text', '.SF NS Display', 'Helvetica Neue'
  ];
  var css = '';
  for (var i = 0; i < FAMILIES.length; i++) {
    css += '@font-face{font-family:"' + FAMILIES[i] + '";src:local("Segoe UI"),local("Arial");}';
  }
  css += '@font-face{font-family:"Apple Color Emoji";src:local("Segoe UI Emoji"),local("Segoe UI Symbol");}';
  css += 'html,body,p,span,div,li,td,th,input,textarea,[contenteditable],.ck-content,.ProseMirror{' +
    'font-family:"Segoe UI","Helvetica Neue",Arial,sans-serif !important;' +
    '}';

  function inject() {
    var el = document.getElementById(ID);
    if (!el) {
      // Some engines run document-creation scripts before the root element
      // exists; the DOMContentLoaded pass below catches up then.
      var parent = document.head || document.documentElement;
      if (!parent) return;
      el = document.createElement('style');
      el.id = ID;
      parent.appendChild(el);
    }
    el.textContent = css;
  }

  inject();
  if (!window.__icloudWinFontFix) {
    window.__icloudWinFontFix = true;
    document.addEventListener('DOMContentLoaded', inject);
  }
})();
