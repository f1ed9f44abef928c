#!/usr/bin/env bash
# The package as Debian's and the software centres' tools see it:
#
#   lint.sh BUILD_DIR
#
# builds the .deb (CPack, dependencies from dpkg-shlibdeps), then lintian with
# no error and no warning, appstreamcli and desktop-file-validate with nothing
# to report, and the package's contents and computed dependencies.
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --build "$build" --target package >"$build/package.log" 2>&1 || { cat "$build/package.log" >&2; fail "make package"; }
version=$(sed -n 's/^project(rolodeck VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
deb=$build/rolodeck_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
echo "package: $deb"

echo "== lintian"
lintian --info --pedantic --fail-on error,warning,pedantic "$deb" || fail "lintian"
# Shown apart: with --show-overrides, lintian counts overridden tags for --fail-on.
lintian --show-overrides "$deb" 2>/dev/null | grep '^O:' || true

echo "== appstreamcli"
appstreamcli validate --no-net --pedantic --explain "$src/packaging/app.rolodeck.Rolodeck.metainfo.xml" \
  || fail "appstreamcli"

echo "== desktop-file-validate"
out=$(desktop-file-validate "$src/packaging/app.rolodeck.Rolodeck.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"

echo "== contents"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/rolodeck ./usr/share/applications/app.rolodeck.Rolodeck.desktop \
  ./usr/share/metainfo/app.rolodeck.Rolodeck.metainfo.xml ./usr/share/icons/hicolor/128x128/apps/app.rolodeck.Rolodeck.png \
  ./usr/share/man/man1/rolodeck.1.gz ./usr/share/doc/rolodeck/copyright ./usr/share/doc/rolodeck/changelog.gz \
  ./usr/libexec/rolodeck/rolodeck-install-update ./usr/share/polkit-1/actions/app.rolodeck.Rolodeck.install-update.policy; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done

echo "== icons"
# Every size the desktops ask for, each the size its folder names.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for size in 16 24 32 48 64 128 256 512; do
  icon=$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/app.rolodeck.Rolodeck.png
  [ -f "$icon" ] || fail "the package lacks the ${size}x${size} icon"
  got=$(identify -format '%wx%h %m' "$icon") || fail "identify $icon"
  [ "$got" = "${size}x${size} PNG" ] || fail "the ${size}x${size} icon is $got"
  # Drawn over a panel's or a dock's ground: clear around the rounded tile
  # (the corners), solid in its middle.
  last=$((size - 1)) half=$((size / 2))
  alphas=$(convert "$icon" -alpha extract -format "%[fx:p{0,0}] %[fx:p{$last,0}] %[fx:p{0,$last}] %[fx:p{$last,$last}] %[fx:p{$half,$half}]" info:) ||
    fail "convert $icon"
  [ "$alphas" = "0 0 0 0 1" ] || fail "the ${size}x${size} icon's alpha at its corners and middle is $alphas, not 0 0 0 0 1"
done

echo "== update helper"
# pkexec starts the helper under this action only when the action names it,
# and the program runs exactly that command.
policy=$unpacked/usr/share/polkit-1/actions/app.rolodeck.Rolodeck.install-update.policy
xmllint --noout "$policy" || fail "the polkit action is not well-formed"
exec_path=$(xmllint --xpath 'string(//action[@id="app.rolodeck.Rolodeck.install-update"]/annotate[@key="org.freedesktop.policykit.exec.path"])' "$policy")
[ "$exec_path" = /usr/libexec/rolodeck/rolodeck-install-update ] || fail "the polkit action runs \"$exec_path\""
grep -q "Rolodeck update" <<<"$(xmllint --xpath 'string(//action/message)' "$policy")" || fail "the approval message does not name Rolodeck's update"
# The approval is asked in the user's language, as every other text of the program.
while read -r lang; do
  [ -n "$lang" ] && [ "${lang#\#}" = "$lang" ] || continue
  for element in description message; do
    text=$(xmllint --xpath "string(//action/$element[@xml:lang=\"$lang\"])" "$policy")
    [ -n "$text" ] || fail "the polkit action has no $element in $lang"
  done
done <"$src/po/LINGUAS"
[ "$(xmllint --xpath 'string(//action/message[@xml:lang="de"])' "$policy")" = \
  "Zur Installation der Rolodeck-Aktualisierung ist eine Legitimierung erforderlich" ] ||
  fail "the German approval message is not the catalogue's"
[ -x "$unpacked$exec_path" ] || fail "the helper is not executable"
# Contained, not a line of its own: the linker may place the path right after
# another text with no break between them. grep reads all of it (no -q): with
# pipefail an early exit would fail strings with SIGPIPE.
strings "$unpacked/usr/bin/rolodeck" | grep -F "/usr/bin/pkexec" >/dev/null || fail "the program does not start pkexec by its path"

echo "== dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"
# Computed from the libraries the program links, not written by hand.
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libsoup-3.0-0 libdbusmenu-glib4 libcurl4 libsodium23 libarchive13 libc6; do
  grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib"
done
grep -qx fonts-liberation2 <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks fonts-liberation2"
echo "package checks passed"
