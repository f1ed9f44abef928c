#!/usr/bin/env bash
# Runs a command where the web app's hosts lead to the test machine itself.
#
#   sandbox.sh COMMAND [ARGS...]
#
# As root: a private mount, network and PID namespace (unshare), in which
#  - loopback is up, plus 192.0.2.1/32 on a veth pair that leads nowhere: with
#    loopback alone, getaddrinfo with AI_ADDRCONFIG (the web view's resolver)
#    finds no address even for names in /etc/hosts;
#  - /etc/hosts sends the web app's, the account provider's, the release feed's
#    and one unrelated site's hosts to 127.0.0.1;
#  - /etc/ssl/certs/ca-certificates.crt is the system bundle plus a test CA made
#    here with openssl; the stand-in's certificate for all those hosts is signed
#    by it. Keys live only in a temporary folder that is removed at the end;
#  - X displays get a private /tmp/.X11-unix and /var/lib/xkb (where Xvfb
#    keeps the keymaps it compiles), and their lock files, like every
#    temporary file, go to a private TMPDIR (removed at the end too), so none
#    outlives the run, even when it is killed, and sandboxes side by side
#    share none of them. The rest of /tmp stays visible:
#    the command may live there (a CI clone often does).
# The command sees E2E_TLS_DIR (ca.crt, server.crt, server.key) and
# E2E_SANDBOX=1. Every process started inside ends with the namespace.
# The whole run is bounded by E2E_TIME_LIMIT seconds (default 1200).
set -euo pipefail

HOSTS=(
  www.icloud.com www.icloud.com.cn icloud.com icloud.com.cn
  idmsa.apple.com appleid.apple.com account.apple.com
  idmsa.apple.com.cn appleid.apple.com.cn account.apple.com.cn
  releases.rolodeck.app www.example.org
)
SYSTEM_BUNDLE=/etc/ssl/certs/ca-certificates.crt

if [ "${1:-}" = "--inside" ]; then
  work=$2
  shift 2
  ip link set lo up
  ip link add e2e0 type veth peer name e2e1
  ip addr add 192.0.2.1/32 dev e2e0
  ip link set e2e0 up
  ip link set e2e1 up
  mount --bind "$work/hosts" /etc/hosts
  mount --bind "$work/ca-bundle.crt" "$SYSTEM_BUNDLE"
  mkdir -p /tmp/.X11-unix
  mount --bind "$work/x11" /tmp/.X11-unix
  # Xvfb writes each keymap it compiles into /var/lib/xkb and reads it back:
  # two sandboxes starting a display at once would race on the same file.
  if [ -d /var/lib/xkb ]; then mount --bind "$work/xkb" /var/lib/xkb; fi
  export E2E_TLS_DIR=$work/tmp/tls E2E_SANDBOX=1 TMPDIR=$work/tmp
  # Not exec: this shell is the namespace's first process and reaps orphans.
  "$@"
  exit $?
fi

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "sandbox: needs root (private mount and network namespace)" >&2
  exit 2
fi
if [ ! -f "$SYSTEM_BUNDLE" ]; then
  echo "sandbox: $SYSTEM_BUNDLE is missing (Debian package ca-certificates)" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/rolodeck-sandbox.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 1777 "$work/tmp" "$work/x11"
mkdir -m 755 "$work/xkb"
mkdir -m 700 "$work/tmp/tls"
tls=$work/tmp/tls

# A throwaway CA and a server certificate for every host above.
san=$(printf 'DNS:%s,' "${HOSTS[@]}")
san=${san%,}
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$tls/ca.key" -out "$tls/ca.crt" -days 7 -subj "/CN=Rolodeck Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=www.icloud.com" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
  "$san" > "$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" \
  -CAcreateserial -days 7 -extfile "$tls/server.ext" -out "$tls/server.crt" 2>/dev/null
rm -f "$tls/ca.key" "$tls/server.csr"

{
  echo "127.0.0.1 localhost"
  echo "::1 localhost"
  for h in "${HOSTS[@]}"; do echo "127.0.0.1 $h"; done
} > "$work/hosts"
cat "$SYSTEM_BUNDLE" "$tls/ca.crt" > "$work/ca-bundle.crt"
chmod 644 "$work/hosts" "$work/ca-bundle.crt"

rc=0
timeout --kill-after=10 "${E2E_TIME_LIMIT:-1200}" \
  unshare --mount --net --pid --fork --kill-child --mount-proc \
  bash "$0" --inside "$work" "$@" || rc=$?
exit $rc
