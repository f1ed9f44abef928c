#!/usr/bin/env bash
# Installs what Rolodeck needs to build, run and test on Debian: the Debian
# packages below and the npm packages of tests/scripts. Idempotent: it skips
# whatever is already present, so `make run` and `make test` call it every time.
#
#   scripts/setup.sh          what the program and every test need
#   scripts/setup.sh --bench  that, and the benchmarks' peers (make bench)
set -euo pipefail
cd "$(dirname "$0")/.."
bench=0
[ "${1:-}" = --bench ] && bench=1

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libdbusmenu-glib-dev libxkbcommon-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libarchive-dev libicu-dev libgtest-dev
  # run and test
  xvfb xauth openbox xdotool x11-utils imagemagick dbus dbus-x11 minisign
  # the Wayland session of the end-to-end tests: a headless compositor, a
  # virtual pointer and keyboard through VNC, screenshots, and a real panel
  # with a tray (waybar) that the tray test runs against
  sway wayvnc grim waybar
  # the keyboard-layout test: setxkbmap, the layouts, and XTest to press keys
  x11-xkb-utils xkb-data libxtst-dev
  iproute2 util-linux openssl ca-certificates libcpp-httplib-dev libssl-dev python3
  chromium fonts-dejavu-core fonts-liberation2
  # spell checking: the dictionaries of the web view's spell checker
  hunspell-en-us
  # the print test looks at the printed page
  poppler-utils
  # translations: msgfmt/xgettext, and the locales the translation tests run under
  gettext locales
  # package, release and fuzzing
  lintian appstream desktop-file-utils file fakeroot jq procps clang-16 libclang-rt-16-dev lld-16
  # the package test reads the polkit action (xmllint) and the program's strings
  libxml2-utils binutils
)

# The benchmarks only: certutil, to make Chromium trust the sandbox's test CA;
# GNOME Web, whose installed web app is a peer.
[ $bench -eq 0 ] || packages+=(libnss3-tools epiphany-browser)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# The machine image may carry its own Node.js; Debian's npm conflicts with it.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "[setup] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# gettext translates only under a locale that exists: generate the ones the
# translation tests run under (German, Canadian French, Simplified Chinese, and
# Dutch, which the program does not translate).
test_locales=(de_DE.UTF-8 fr_CA.UTF-8 zh_CN.UTF-8 nl_NL.UTF-8)
missing_locales=()
for l in "${test_locales[@]}"; do
  locale -a 2>/dev/null | grep -qx "${l%%.*}.utf8" || missing_locales+=("$l")  # locale -a writes "de_DE.utf8"
done
if [ ${#missing_locales[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "[setup] generating locales: ${missing_locales[*]}"
  for l in "${missing_locales[@]}"; do
    grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  done
  $sudo locale-gen >/dev/null
fi

# playwright-core is pinned to 1.61.1, the last release that runs on Debian 12's
# Node.js 18 (1.62 and later ask for Node.js 20); an older or newer copy left in
# node_modules is replaced by the pinned one.
if [ -f tests/scripts/package.json ]; then
  want=$(sed -n 's/.*"playwright-core": *"\([^"]*\)".*/\1/p' tests/scripts/package.json)
  installed=tests/scripts/node_modules/playwright-core/package.json
  have=""  # a fresh clone has no node_modules yet
  [ -f "$installed" ] && have=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$installed" | head -n 1)
  if [ "$want" != "$have" ]; then
    echo "[setup] installing npm packages for the page-script tests"
    (cd tests/scripts && npm install --no-audit --no-fund --silent)
  fi
fi

# The benchmark's heavy page runs on React, pinned in bench/heavy/package.json.
if [ $bench -eq 1 ] && [ -f bench/heavy/package.json ]; then
  want=$(sed -n 's/.*"react-dom": *"\([^"]*\)".*/\1/p' bench/heavy/package.json)
  installed=bench/heavy/node_modules/react-dom/package.json
  have=""
  [ -f "$installed" ] && have=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$installed" | head -n 1)
  if [ "$want" != "$have" ]; then
    echo "[setup] installing npm packages for the benchmark's heavy page"
    (cd bench/heavy && npm install --no-audit --no-fund --silent)
  fi
fi
