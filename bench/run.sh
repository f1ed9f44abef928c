#!/usr/bin/env bash
# Runs the benchmarks on a private virtual display and session bus.
# Usage: bench/run.sh [BUILD]   (BENCH_RUNS, BENCH_SETTLE tune the start-up bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)

display=:77
Xvfb $display -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X${display#:} ] && break; sleep 0.05; done
export DISPLAY=$display
(openbox >/dev/null 2>&1 &)

for bench in "$here"/*/run.py; do
  echo "== $(basename "$(dirname "$bench")")"
  dbus-run-session -- python3 "$bench" "$build"
done
