#!/usr/bin/env bash
# `make run`: starts Rolodeck.
#
#   bash scripts/run.sh PROGRAM [ARGS...]
#
# With a display (DISPLAY or WAYLAND_DISPLAY set) it simply runs the program.
# Without one it starts a virtual display (Xvfb) with a window manager, and a
# session bus when there is none, runs the program there and saves a
# screenshot every few seconds, so the program can be watched without a
# desktop. Everything it started stops when the program ends or on Ctrl-C.
#
# ROLODECK_SCREENS   folder for the screenshots (default /tmp/rolodeck-screens)
# ROLODECK_EVERY     seconds between screenshots (default 5)
set -euo pipefail

prog=${1:?usage: run.sh PROGRAM [ARGS...]}
shift
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$prog" "$@"
fi

for tool in Xvfb openbox dbus-daemon import; do
  command -v "$tool" >/dev/null || { echo "[run] $tool is missing: run scripts/setup.sh" >&2; exit 1; }
done

screens=${ROLODECK_SCREENS:-/tmp/rolodeck-screens}
every=${ROLODECK_EVERY:-5}
mkdir -p "$screens"
tmp=$(mktemp -d /tmp/rolodeck-run.XXXXXX)
helpers=()  # started here, stopped in reverse order
app=""

stop_all() {
  trap - EXIT INT TERM
  if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then
    kill -TERM "$app" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$app" 2>/dev/null || true
  fi
  for ((i = ${#helpers[@]} - 1; i >= 0; i--)); do kill -TERM "${helpers[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap stop_all EXIT
trap 'echo "[run] stopping"; exit 130' INT TERM

# Reads the first line a helper writes to its fd 3 (display number, bus
# address), waiting at most 15 seconds.
first_line() {
  for _ in $(seq 150); do
    if [ -s "$1" ]; then head -n1 "$1"; return 0; fi
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
helpers+=($!)
number=$(first_line "$tmp/display") || { echo "[run] Xvfb did not start:" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"

openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
helpers+=($!)

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-daemon --session --nofork --print-address=3 3>"$tmp/bus" >"$tmp/dbus.log" 2>&1 &
  helpers+=($!)
  DBUS_SESSION_BUS_ADDRESS=$(first_line "$tmp/bus") || { echo "[run] dbus-daemon did not start" >&2; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS
fi

echo "[run] no display: Rolodeck runs on the virtual display $DISPLAY"
echo "[run] a screenshot every ${every} s goes to $screens (latest.png is the newest); Ctrl-C stops"

"$prog" "$@" &
app=$!
n=0
while kill -0 "$app" 2>/dev/null; do
  sleep "$every" &
  wait $! || true
  kill -0 "$app" 2>/dev/null || break
  n=$((n + 1))
  shot=$(printf '%s/screen-%04d.png' "$screens" "$n")
  if import -window root "$shot" 2>/dev/null; then
    cp -f "$shot" "$screens/latest.png"
    # Keep the newest hundred.
    ls -1 "$screens"/screen-*.png 2>/dev/null | head -n -100 | xargs -r rm -f
  fi
done
status=0
wait "$app" || status=$?
app=""
echo "[run] Rolodeck ended with status $status"
exit "$status"
