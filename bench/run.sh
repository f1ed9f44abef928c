#!/usr/bin/env bash
# Runs the benchmarks on a private virtual display and session bus.
# Usage: bench/run.sh [BUILD]   (BENCH_ONLY=heavy runs one benchmark; BENCH_* in
# each run.py tune it)
#
# As root the run happens in the end-to-end sandbox, where the web app's hosts
# lead to the test machine itself: the heavy-page benchmark serves its page
# there with the end-to-end stand-in. Every benchmark prints its own lines and
# rows for the one table printed at the end (bench/table.py).
#
# The heavy page is measured twice: first with everything (display, bus,
# programs, stand-in) on two CPUs, as on a small laptop (BENCH_SMALL_CPUS,
# default "0,1"; BENCH_SMALL=0 leaves that pass out), then on all of them with
# the other benchmarks.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# One pass (bench/run.sh --pass BUILD OUT LABEL GLOB): a display and a window
# manager, then each benchmark on a bus of its own; rows go to OUT.
if [ "${1:-}" = --pass ]; then
  build=$2 out=$3 label=$4 only=$5
  exec {fd}<> <(:)
  Xvfb -displayfd $fd -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  read -r -t 10 number <&$fd
  export DISPLAY=:$number BENCH_CPUS=$label
  openbox >/dev/null 2>&1 &
  wm=$!
  trap 'kill $wm $xvfb 2>/dev/null || true; jobs -p | xargs -r kill 2>/dev/null || true' EXIT
  for bench in "$here"/$only/run.py; do
    echo "== $(basename "$(dirname "$bench")") ($label)"
    dbus-run-session -- python3 "$bench" "$build" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2) |
      tee -a "$out" | grep -v '^@@row '
  done
  exit 0
fi

build=$(cd "${1:-$here/../build}" && pwd)
if [ "$(id -u)" -eq 0 ] && [ -z "${E2E_SANDBOX:-}" ]; then
  # Several programs, several starts each, on two CPU counts: longer than the
  # sandbox's bound for a test run.
  export E2E_TIME_LIMIT=${E2E_TIME_LIMIT:-7200}
  exec bash "$here/../tests/sandbox/sandbox.sh" bash "$here/run.sh" "$build"
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
only=${BENCH_ONLY:-*}
small=${BENCH_SMALL_CPUS:-0,1}
if [ "${BENCH_SMALL:-1}" != 0 ] && { [ "$only" = "*" ] || [ "$only" = heavy ]; }; then
  taskset -c "$small" bash "$0" --pass "$build" "$out" "$(taskset -c "$small" nproc) CPUs" heavy
fi
bash "$0" --pass "$build" "$out" "$(nproc) CPUs" "$only"
echo
echo "== all benchmarks ($(date -u +%Y-%m-%d), $(nproc) CPUs)"
python3 "$here/table.py" collect "$out"
