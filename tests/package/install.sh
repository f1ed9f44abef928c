#!/usr/bin/env bash
# Installs the package, starts the installed program and removes the package,
# all in a throwaway copy of this system: an overlay of / whose changes live in
# memory, entered with chroot. Meant to run in tests/sandbox/sandbox.sh (private
# mount and network namespace), so neither the mounts nor the program's
# network reach the machine that runs the tests:
#
#   sandbox.sh tests/package/install.sh PACKAGE.deb HELPER KEY [SCREENSHOT.png]
#
# HELPER is a build of the installing helper that carries the public half of
# the minisign key KEY: the update part signs packages with KEY and has the
# helper install them, or refuse them, in the copy.
set -euo pipefail
deb=$(realpath "$1")
helper=$(realpath "$2")
key=$(realpath "$3")
shot=${4:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "${E2E_SANDBOX:-}" = 1 ] || fail "run me through tests/sandbox/sandbox.sh"

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1 start=$SECONDS
  shift
  until "$@" >/dev/null 2>&1; do
    [ $((SECONDS - start)) -lt "$limit" ] || return 1
    sleep 0.2
  done
}

# The copy: / as the lower layer, the changes in a tmpfs.
ov=$TMPDIR/overlay
mkdir -p "$ov"
mount -t tmpfs -o size=2g tmpfs "$ov"
mkdir "$ov/upper" "$ov/work" "$ov/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$ov/upper,workdir=$ov/work" "$ov/root"
root=$ov/root
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"
in_copy() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home LANG=C.UTF-8 "$@"; }

host_had=$(dpkg-query -W -f='${Status}' rolodeck 2>/dev/null || true)
cp "$deb" "$root/tmp/rolodeck.deb"

echo "== install"
in_copy dpkg -i /tmp/rolodeck.deb || fail "dpkg -i"
in_copy sh -c 'command -v rolodeck' | grep -qx /usr/bin/rolodeck || fail "no rolodeck command on the PATH"
for f in /usr/share/applications/app.rolodeck.Rolodeck.desktop /usr/share/icons/hicolor/128x128/apps/app.rolodeck.Rolodeck.png; do
  [ -f "$root$f" ] || fail "$f not installed"
done
# The application menu's view: the entry is valid, starts the command and names an icon the theme has.
in_copy desktop-file-validate /usr/share/applications/app.rolodeck.Rolodeck.desktop || fail "installed desktop entry"
grep -qx 'Exec=rolodeck' "$root/usr/share/applications/app.rolodeck.Rolodeck.desktop" || fail "Exec"
grep -qx 'Icon=app.rolodeck.Rolodeck' "$root/usr/share/applications/app.rolodeck.Rolodeck.desktop" || fail "Icon"
# The installed program finds its translations under /usr/share/locale.
in_copy env LANG=de_DE.UTF-8 rolodeck --help | grep -q 'Die Version anzeigen und beenden' ||
  fail "the installed program's --help is not German under a German locale"
grep -qx 'Comment\[de\]=Ihre iCloud-Kontakte in einem eigenen Fenster' \
  "$root/usr/share/applications/app.rolodeck.Rolodeck.desktop" || fail "the desktop entry has no German comment"
[ "$host_had" = "$(dpkg-query -W -f='${Status}' rolodeck 2>/dev/null || true)" ] || fail "the host's dpkg database changed"

echo "== start"
mkdir -p "$root/tmp/home" "$root/tmp/.X11-unix"
chmod 1777 "$root/tmp/.X11-unix"
in_copy Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$root/tmp/display" 2>"$root/tmp/xvfb.log" &
wait_for 30 test -s "$root/tmp/display" || fail "Xvfb did not start: $(cat "$root/tmp/xvfb.log")"
display=:$(head -n 1 "$root/tmp/display")
in_copy DISPLAY="$display" openbox --sm-disable >"$root/tmp/openbox.log" 2>&1 &
in_copy DISPLAY="$display" dbus-run-session -- rolodeck >"$root/tmp/rolodeck.log" 2>&1 &
find_window() { in_copy DISPLAY="$display" xdotool search --onlyvisible --class rolodeck; }
if ! wait_for 90 find_window; then
  cat "$root/tmp/rolodeck.log" >&2
  fail "the installed program showed no window"
fi
window=$(find_window | head -n 1)
geometry=$(in_copy DISPLAY="$display" xdotool getwindowgeometry "$window")
echo "window $window: $(tr '\n' ' ' <<<"$geometry")"
size=$(sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p' <<<"$geometry")
read -r width height <<<"$size"
[ "${width:-0}" -ge 400 ] && [ "${height:-0}" -ge 300 ] || fail "the window is ${width}x${height}"
data=$root/tmp/home/.local/share/app.rolodeck.Rolodeck
wait_for 30 test -s "$data/settings.json" || fail "the program wrote no settings"
if [ -n "$shot" ]; then
  # The page paints after the window maps: wait until the screen is not one colour.
  painted() { [ "$(in_copy DISPLAY="$display" import -window root -format '%k' info:)" -gt 2 ]; }
  wait_for 30 painted || fail "the screen stayed blank"
  mkdir -p "$(dirname "$shot")"
  in_copy DISPLAY="$display" import -window root /tmp/shot.png || fail "no screenshot"
  cp "$root/tmp/shot.png" "$shot"
  echo "screenshot: $shot"
fi
kill "$(in_copy pgrep -x rolodeck)" 2>/dev/null || true
running() { in_copy pgrep -x rolodeck; }
wait_for 30 eval '! running' || fail "the program did not end on SIGTERM"

echo "== update through the installing helper"
installed_version() { in_copy dpkg-query -W -f='${db:Status-Status} ${Version}' rolodeck; }
[ "$(installed_version)" = "installed 2.0.6" ] || fail "before the update: $(installed_version)"
mkdir -p "$root/tmp/helper" "$root/tmp/user"
cp "$helper" "$root/tmp/helper/rolodeck-install-update"
# Release 2.0.7: the same package under the next version number.
repack=$TMPDIR/repack
dpkg-deb -R "$deb" "$repack"
sed -i 's/^Version: .*/Version: 2.0.7/' "$repack/DEBIAN/control"
dpkg-deb -b "$repack" "$TMPDIR/rolodeck_2.0.7_amd64.deb" >/dev/null
cp "$deb" "$TMPDIR/rolodeck_2.0.6_amd64.deb"
# Signs FILE as the release script does; the .minisig lands beside it.
sign() { # FILE VERSION [KEY]
  minisign -S -s "${3:-$key}" -m "$1" -x "$1.minisig" -t "version:$2 file:$(basename "$1")" >/dev/null
}
minisign -G -f -W -p "$TMPDIR/stranger.pub" -s "$TMPDIR/stranger.key" >/dev/null
# What the user side hands over: PACKAGE (its name in /tmp/user) and its
# signature file, readable by the user who asks (nobody, as pkexec names it).
chmod 0755 "$root/tmp/user"
handed() { # NAME FROM SIGNATURE
  rm -f "$root/tmp/user/$1" "$root/tmp/user/$1.minisig"
  cp --sparse=always "$2" "$root/tmp/user/$1"
  cp "$3" "$root/tmp/user/$1.minisig"
  chmod 0644 "$root/tmp/user/$1" "$root/tmp/user/$1.minisig"
}
caller=(PKEXEC_UID="$(id -u nobody)")
helper_at() { # PACKAGE SIGNATURE: as pkexec runs it for the user
  in_copy "${caller[@]}" /tmp/helper/rolodeck-install-update "$1" "$2" >"$TMPDIR/helper.log" 2>&1
}
helper_run() { helper_at "/tmp/user/$1" "/tmp/user/$1.minisig"; }
# The same package under another control file: VERSION, and PACKAGE's name.
repack_as() { # OUT VERSION [PACKAGE]
  local dir=$TMPDIR/repack-$$-$RANDOM
  dpkg-deb -R "$deb" "$dir"
  sed -i "s/^Version: .*/Version: $2/; s/^Package: .*/Package: ${3:-rolodeck}/" "$dir/DEBIAN/control"
  dpkg-deb -b "$dir" "$1" >/dev/null
  rm -rf "$dir"
}
no_leftovers() { # CASE
  local left
  left=$(ls "$root/var/tmp" | grep '^rolodeck-install-' || true)
  [ -z "$left" ] || fail "$1: the helper left $left in /var/tmp"
}
# Refuses: the helper ends with status 1, says why, and the installed package stays.
refused() { # CASE NAME REASON
  local status=0
  helper_run "$2" || status=$?
  [ "$status" = 1 ] || { cat "$TMPDIR/helper.log" >&2; fail "$1: the helper ended with $status"; }
  grep -qF "$3" "$TMPDIR/helper.log" || { cat "$TMPDIR/helper.log" >&2; fail "$1: not refused for \"$3\""; }
  echo "refused, $1: $(tail -n 1 "$TMPDIR/helper.log")"
}
new=$TMPDIR/rolodeck_2.0.7_amd64.deb
cp "$new" "$TMPDIR/stranger.deb"
sign "$TMPDIR/stranger.deb" 2.0.7 "$TMPDIR/stranger.key"
: >"$TMPDIR/empty.minisig"
sign "$new" 2.0.7

handed rolodeck_2.0.7_amd64.deb "$new" "$TMPDIR/empty.minisig"
refused "unsigned" rolodeck_2.0.7_amd64.deb "signature:"
handed rolodeck_2.0.7_amd64.deb "$new" "$TMPDIR/stranger.deb.minisig"
refused "signed with another key" rolodeck_2.0.7_amd64.deb "signature: made with key"
# The user side checked 2.0.7; then another process of the user put the
# installed package's bytes (a real package, so apt-get would take it) in its place.
handed rolodeck_2.0.7_amd64.deb "$new" "$new.minisig"
cp "$deb" "$root/tmp/user/rolodeck_2.0.7_amd64.deb"
refused "swapped after the check" rolodeck_2.0.7_amd64.deb "signature: the signature does not match the file"
handed rolodeck_2.0.7_amd64.deb "$new" "$new.minisig"
ln -sf "$new" "$root/tmp/user/rolodeck_2.0.7_amd64.deb"
refused "swapped for a link" rolodeck_2.0.7_amd64.deb "Too many levels of symbolic links"
handed rolodeck_2.0.7_arm64.deb "$new" "$new.minisig"
refused "handed under another name" rolodeck_2.0.7_arm64.deb \
  'the signed file "rolodeck_2.0.7_amd64.deb" is not the release'"'"'s file rolodeck_2.0.7_arm64.deb'

# The caller's rights, not root's: a file the user may not read is refused,
# and one that is not there gets the same answer, so root's view of the
# system does not leak through the helper.
mkdir -p "$root/tmp/private"
chmod 0700 "$root/tmp/private"
cp "$new" "$new.minisig" "$root/tmp/private/"
status=0
helper_at /tmp/private/rolodeck_2.0.7_amd64.deb /tmp/private/rolodeck_2.0.7_amd64.deb.minisig || status=$?
grep -qF "open /tmp/private/rolodeck_2.0.7_amd64.deb.minisig: Permission denied" "$TMPDIR/helper.log" ||
  { cat "$TMPDIR/helper.log" >&2; fail "a file only root may read was read (status $status)"; }
helper_at /tmp/private/missing.deb /tmp/private/missing.deb.minisig || true
grep -qF "open /tmp/private/missing.deb.minisig: Permission denied" "$TMPDIR/helper.log" ||
  { cat "$TMPDIR/helper.log" >&2; fail "a missing file in a folder only root may enter answers otherwise"; }
echo "refused, files the caller cannot read: $(tail -n 1 "$TMPDIR/helper.log")"

# Signed by the right key, odd inside: the control file decides what dpkg
# installs and runs as root, so it must be this program at the signed version.
mkdir -p "$TMPDIR/other"
repack_as "$TMPDIR/other/rolodeck_2.0.7_amd64.deb" 2.0.7 not-rolodeck
sign "$TMPDIR/other/rolodeck_2.0.7_amd64.deb" 2.0.7
handed rolodeck_2.0.7_amd64.deb "$TMPDIR/other/rolodeck_2.0.7_amd64.deb" "$TMPDIR/other/rolodeck_2.0.7_amd64.deb.minisig"
refused "another package signed as rolodeck" rolodeck_2.0.7_amd64.deb 'package: the package is "not-rolodeck", not rolodeck'
repack_as "$TMPDIR/rolodeck_2.0.9_amd64.deb" 2.0.5
sign "$TMPDIR/rolodeck_2.0.9_amd64.deb" 2.0.9
handed rolodeck_2.0.9_amd64.deb "$TMPDIR/rolodeck_2.0.9_amd64.deb" "$TMPDIR/rolodeck_2.0.9_amd64.deb.minisig"
refused "signed as 2.0.9, 2.0.5 inside" rolodeck_2.0.9_amd64.deb \
  'package: the package'"'"'s version "2.0.5" is not the signed version 2.0.9'

# Root's temporary folder with little room: the signature is checked before
# a byte of the package is copied, and a package the disk cannot take with
# room to spare is refused before its copy starts.
big=$TMPDIR/big/rolodeck_2.0.7_amd64.deb
mkdir -p "$TMPDIR/big"
truncate -s 1000M "$big"
mount -t tmpfs -o size=64m tmpfs "$root/var/tmp"
handed rolodeck_2.0.7_amd64.deb "$big" "$TMPDIR/empty.minisig"
refused "unsigned and larger than the disk" rolodeck_2.0.7_amd64.deb "signature:"
handed rolodeck_2.0.7_amd64.deb "$new" "$new.minisig"
refused "no room for the package" rolodeck_2.0.7_amd64.deb "disk: not enough free space in /var/tmp for the package"
no_leftovers "a full disk"
umount "$root/var/tmp"

# Ctrl+C at the authentication terminal, a closed terminal, a kill: the
# helper ends by that signal, mid-copy, and takes its folder with it.
handed rolodeck_2.0.7_amd64.deb "$big" "$new.minisig"
for sig in INT HUP TERM; do
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "${caller[@]}" \
    /tmp/helper/rolodeck-install-update /tmp/user/rolodeck_2.0.7_amd64.deb /tmp/user/rolodeck_2.0.7_amd64.deb.minisig \
    >"$TMPDIR/helper.log" 2>&1 &
  pid=$!
  copying() { compgen -G "$root/var/tmp/rolodeck-install-*/rolodeck_2.0.7_amd64.deb" >/dev/null; }
  start=$SECONDS
  until copying; do
    kill -0 "$pid" 2>/dev/null || { cat "$TMPDIR/helper.log" >&2; fail "SIG$sig: the helper ended before its copy began"; }
    [ $((SECONDS - start)) -lt 30 ] || fail "SIG$sig: no copy began"
  done
  kill -s "$sig" "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" = $((128 + $(kill -l "$sig"))) ] || { cat "$TMPDIR/helper.log" >&2; fail "SIG$sig: the helper ended with $status"; }
  no_leftovers "SIG$sig mid-copy"
  echo "ended by SIG$sig mid-copy, its folder gone"
done
[ "$(installed_version)" = "installed 2.0.6" ] || fail "a refused package was installed: $(installed_version)"

handed rolodeck_2.0.7_amd64.deb "$new" "$new.minisig"
helper_run rolodeck_2.0.7_amd64.deb || { cat "$TMPDIR/helper.log" >&2; fail "the helper did not install 2.0.7"; }
[ "$(installed_version)" = "installed 2.0.7" ] || fail "after the update: $(installed_version)"
echo "installed: $(installed_version)"

sign "$TMPDIR/rolodeck_2.0.6_amd64.deb" 2.0.6
handed rolodeck_2.0.6_amd64.deb "$TMPDIR/rolodeck_2.0.6_amd64.deb" "$TMPDIR/rolodeck_2.0.6_amd64.deb.minisig"
refused "an older signed version" rolodeck_2.0.6_amd64.deb "the signed version 2.0.6 is not newer than the installed 2.0.7"
[ "$(installed_version)" = "installed 2.0.7" ] || fail "the older package was installed: $(installed_version)"

# Newer as dpkg and apt count it, epochs, revisions and "~" included.
installed_as() { # VERSION: the installed package, as a distribution might have rebuilt it
  repack_as "$root/tmp/installed.deb" "$1"
  in_copy dpkg -i /tmp/installed.deb >/dev/null || fail "dpkg -i $1"
  [ "$(installed_version)" = "installed $1" ] || fail "installed as $1: $(installed_version)"
}
installed_as 2.0.7-1
refused "the same version below a Debian revision" rolodeck_2.0.7_amd64.deb \
  "the signed version 2.0.7 is not newer than the installed 2.0.7-1"
installed_as 2.0.8~rc1
repack_as "$TMPDIR/rolodeck_2.0.8_amd64.deb" 2.0.8
sign "$TMPDIR/rolodeck_2.0.8_amd64.deb" 2.0.8
handed rolodeck_2.0.8_amd64.deb "$TMPDIR/rolodeck_2.0.8_amd64.deb" "$TMPDIR/rolodeck_2.0.8_amd64.deb.minisig"
helper_run rolodeck_2.0.8_amd64.deb || { cat "$TMPDIR/helper.log" >&2; fail "the helper did not install 2.0.8 over 2.0.8~rc1"; }
[ "$(installed_version)" = "installed 2.0.8" ] || fail "after the update from 2.0.8~rc1: $(installed_version)"
echo "installed over 2.0.8~rc1: $(installed_version)"
installed_as 1:2.0.8
repack_as "$TMPDIR/rolodeck_2.0.9_amd64.deb" 2.0.9
sign "$TMPDIR/rolodeck_2.0.9_amd64.deb" 2.0.9
handed rolodeck_2.0.9_amd64.deb "$TMPDIR/rolodeck_2.0.9_amd64.deb" "$TMPDIR/rolodeck_2.0.9_amd64.deb.minisig"
refused "an installed epoch" rolodeck_2.0.9_amd64.deb "the signed version 2.0.9 is not newer than the installed 1:2.0.8"
no_leftovers "the updates"

echo "== remove"
in_copy dpkg -r rolodeck || fail "dpkg -r"
[ ! -e "$root/usr/bin/rolodeck" ] || fail "/usr/bin/rolodeck is still there"
[ ! -e "$root/usr/share/applications/app.rolodeck.Rolodeck.desktop" ] || fail "the desktop entry is still there"
# No conffiles: removal leaves nothing for a purge.
if in_copy dpkg-query -W -f='${Status}' rolodeck 2>/dev/null | grep -q 'ok installed'; then fail "dpkg still lists the package"; fi
[ -s "$data/settings.json" ] || fail "removing the package took the user's settings"
echo "the user's data stays: $(ls "$data" | tr '\n' ' ')"
[ "$host_had" = "$(dpkg-query -W -f='${Status}' rolodeck 2>/dev/null || true)" ] || fail "the host's dpkg database changed"
echo "install, start and removal passed"
