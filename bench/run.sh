#!/usr/bin/env bash
# Runs the benchmarks on a private virtual display and session bus.
# Usage: bench/run.sh [BUILD]   (BENCH_RUNS, BENCH_SETTLE tune the start-up bench)
#
# As root the run happens in the end-to-end sandbox, where the web app's host
# leads to a local port that takes connections and never answers: the program
# keeps showing its local page (as a slow network would), so it is measured on
# the same page as its peers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)

if [ "$(id -u)" -eq 0 ] && [ -z "${E2E_SANDBOX:-}" ]; then
  exec bash "$here/../tests/e2e/sandbox.sh" bash "$here/run.sh" "$build"
fi
if [ -n "${E2E_SANDBOX:-}" ]; then
  python3 -c '
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 443)); s.listen(64)
time.sleep(3600)' &
fi

# Xvfb picks a free display and tells it on a pipe.
exec {fd}<> <(:)
Xvfb -displayfd $fd -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 10 number <&$fd
export DISPLAY=:$number
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm $xvfb 2>/dev/null || true; jobs -p | xargs -r kill 2>/dev/null || true' EXIT

for bench in "$here"/*/run.py; do
  echo "== $(basename "$(dirname "$bench")")"
  dbus-run-session -- python3 "$bench" "$build" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2)
done
