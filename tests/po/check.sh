#!/usr/bin/env bash
# The translations against the sources:
#   check.sh template   po/rolodeck.pot holds every translatable text of the
#                       sources as scripts/update-po collects them (the header
#                       aside); a text added without running it fails here
#   check.sh complete   every translation, merged with that template, passes
#                       msgfmt --check and has no untranslated or fuzzy entry
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
cd "$src"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
body() { sed '1,/^$/d' "$1"; }

case "$1" in
template)
  scripts/update-po --pot "$tmp/fresh.pot"
  if ! diff -u <(body po/rolodeck.pot) <(body "$tmp/fresh.pot") > "$tmp/diff"; then
    cat "$tmp/diff"
    echo "po/rolodeck.pot is not the sources' template: run scripts/update-po" >&2
    exit 1
  fi
  echo "template: $(( $(grep -c '^msgid ' po/rolodeck.pot) - 1 )) texts, as the sources have them"
  ;;
complete)
  status=0
  while read -r lang; do
    [ -n "$lang" ] && [ "${lang#\#}" = "$lang" ] || continue
    msgmerge --quiet -o "$tmp/$lang.po" "po/$lang.po" po/rolodeck.pot
    if ! stats=$(msgfmt --check --statistics -o /dev/null "$tmp/$lang.po" 2>&1); then
      echo "$lang: msgfmt --check: $stats"; status=1; continue
    fi
    echo "$lang: $stats"
    case "$stats" in *fuzzy*|*untranslated*)
      status=1
      # The entries themselves, their header left out.
      msgattrib --untranslated "$tmp/$lang.po" | sed '1,/^$/d' | grep -A1 '^msgid' | sed "s/^/  $lang untranslated: /" || true
      msgattrib --only-fuzzy "$tmp/$lang.po" | sed '1,/^$/d' | grep -A1 '^msgid' | sed "s/^/  $lang fuzzy: /" || true
      ;;
    esac
  done < po/LINGUAS
  exit $status
  ;;
*) echo "usage: $0 template|complete" >&2; exit 2 ;;
esac
