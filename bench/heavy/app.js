// A contacts list drawn the way a large web app draws one: the whole address
// book is parsed, sorted and indexed, and React renders the rows that fit in
// the window (a windowed list, as long lists are). The marker strip shows in
// the same frame as the first rows.
(function () {
  'use strict';
  var e = React.createElement;
  var COLOURS = ['#ff9500', '#34c759', '#007aff', '#af52de', '#ff2d55', '#5ac8fa'];
  var ROW = 45;

  function Row(props) {
    var c = props.contact;
    return e('div', { className: 'row', style: { top: props.index * ROW } },
      e('div', { className: 'avatar', style: { background: COLOURS[c.id % COLOURS.length] } },
        c.first.charAt(0) + c.last.charAt(0)),
      e('div', { className: 'name' }, c.first + ' ' + c.last),
      e('div', { className: 'mail' }, c.email),
      e('div', { className: 'tel' }, c.phone),
      e('div', { className: 'org' }, c.company + ' \u00b7 ' + c.city));
  }

  function Groups(props) {
    return e('ul', { className: 'groups' },
      ['All Contacts (' + props.count + ')'].concat(props.letters).map(function (g) {
        return e('li', { key: g }, g);
      }));
  }

  function index(contacts) {
    var sorted = contacts.slice().sort(function (a, b) {
      return a.last.localeCompare(b.last) || a.first.localeCompare(b.first) || a.id - b.id;
    });
    var letters = [];
    sorted.forEach(function (c) {
      var l = c.last.charAt(0).toUpperCase();
      if (letters[letters.length - 1] !== l) letters.push(l);
    });
    return { sorted: sorted, letters: letters };
  }

  function App() {
    var book = React.useMemo(function () { return index(window.CONTACTS); }, []);
    var scroll = React.useState(0);
    var top = scroll[0], setTop = scroll[1];
    var first = Math.floor(top / ROW), count = Math.ceil(window.innerHeight / ROW) + 2;
    React.useLayoutEffect(function () {
      document.getElementById('marker').style.display = 'block';
      // Tells the benchmark the rows are in the page, also behind a hidden
      // window, where the marker cannot be seen.
      fetch('/heavy-rows', { cache: 'no-store' }).catch(function () {});
    }, []);
    var rows = book.sorted.slice(first, first + count).map(function (c, i) {
      return e(Row, { key: c.id, contact: c, index: first + i });
    });
    return e('div', { className: 'app' },
      e(Groups, { count: book.sorted.length, letters: book.letters }),
      e('main', null,
        e('input', { className: 'search', placeholder: 'Search' }),
        e('div', { className: 'list', onScroll: function (ev) { setTop(ev.target.scrollTop); } },
          e('div', { className: 'rows', style: { height: book.sorted.length * ROW } }, rows))));
  }

  ReactDOM.createRoot(document.getElementById('root')).render(e(App));
})();
