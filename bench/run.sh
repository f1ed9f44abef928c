#!/usr/bin/env bash
# Runs the benchmarks on a private virtual display and session bus.
# Usage: bench/run.sh [BUILD]   (BENCH_ONLY=heavy runs one benchmark; BENCH_* in
# each run.py tune it)
#
# As root the run happens in the end-to-end sandbox, where the web app's hosts
# lead to the test machine itself: the heavy-page benchmark serves its page
# there with the end-to-end stand-in. Every benchmark prints its own lines and
# rows for the one table printed at the end (bench/table.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)

if [ "$(id -u)" -eq 0 ] && [ -z "${E2E_SANDBOX:-}" ]; then
  exec bash "$here/../tests/e2e/sandbox.sh" bash "$here/run.sh" "$build"
fi

# Xvfb picks a free display and tells it on a pipe.
exec {fd}<> <(:)
Xvfb -displayfd $fd -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 10 number <&$fd
export DISPLAY=:$number
openbox >/dev/null 2>&1 &
wm=$!
out=$(mktemp)
trap 'kill $wm $xvfb 2>/dev/null || true; jobs -p | xargs -r kill 2>/dev/null || true; rm -f "$out"' EXIT
for bench in "$here"/${BENCH_ONLY:-*}/run.py; do
  echo "== $(basename "$(dirname "$bench")")"
  dbus-run-session -- python3 "$bench" "$build" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2) |
    tee -a "$out" | grep -v '^@@row '
done
echo
echo "== all benchmarks ($(date -u +%Y-%m-%d), $(nproc) cores)"
python3 "$here/table.py" collect "$out"
