#!/usr/bin/env bash
# `make demo`: runs the real program in the sandbox against the stand-in web
# app on a virtual display, saves a few screenshots over about 20 seconds to a
# folder it prints, and quits the program cleanly.
#
#   bash tests/e2e/demo.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
demo=$build/tests/e2e/e2e_demo

if [ ! -x "$build/rolodeck" ] || [ ! -x "$demo" ]; then
  echo "demo: build first (make build): $build/rolodeck or $demo is missing" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  # The sandbox needs root for its private namespaces.
  exec sudo bash "$0" "$build"
fi

out=$here/out/demo
rm -rf "$out"
mkdir -p "$out"
echo "[demo] screenshots go to $out"
E2E_TIME_LIMIT=180 bash "$here/../sandbox/sandbox.sh" "$demo" "$out"
echo "[demo] done; screenshots in $out:"
ls -1 "$out"
