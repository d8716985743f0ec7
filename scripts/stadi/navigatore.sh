#!/usr/bin/env bash
# The browser page in headless Chromium, driven through Selenium against the real server
# on loopback: a clean load, full runs by mouse and by keyboard whose figures must agree
# with the server's log, and a screenshot of the result in build/navigatore/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
installa_mancanti chromium chromium-driver python3-selenium iproute2

# The ci preset's build, or another configured build directory given in ZORAREZO_BUILD.
build=${ZORAREZO_BUILD:-build/ci}
[ -n "${ZORAREZO_BUILD:-}" ] || cmake --preset ci >/dev/null
cmake --build "$build" -j "$(nproc)" --target zorarezo-server zorarezo
SERVER=$build/src/server/zorarezo-server
CLIENT=$build/src/zorarezo/zorarezo
USCITA=build/navigatore
mkdir -p "$USCITA"
REGISTRO="$USCITA/server.log"
REGISTRO_LIBERO="$USCITA/server-loopback.log"

# On a loopback limited only by the processor, the browser, the server and the client share
# two cores and rates swing tenfold within a run, so the page's measured window and the
# server's per-transfer spans can disagree by more than the check allows. The page's own
# checks therefore run in a network namespace of their own whose loopback is shaped well
# below what the processor can move; where no namespace can be made (not root), on the
# plain loopback.
ns=""
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && command -v tc >/dev/null; then
  ns="zrnav-$$"
  if ! { ip netns add "$ns" && ip -n "$ns" link set lo up &&
    ip netns exec "$ns" tc qdisc add dev lo root tbf rate 400mbit burst 512kb latency 20ms; }; then
    ip netns del "$ns" 2>/dev/null || true
    ns=""
  fi
fi
in_ns() {
  if [ -n "$ns" ]; then ip netns exec "$ns" "$@"; else "$@"; fi
}

pids=()
pulisci() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$ns" ]; then
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  fi
}
trap pulisci EXIT

# Starts a server (in the namespace when asked) logging to $2; sets `porta` to its HTTP port.
avvia_server_qui() {
  local dove=$1 registro=$2 prefisso=()
  [ "$dove" = ns ] && prefisso=(in_ns)
  local esito=0
  avvia_server "$registro" "${prefisso[@]}" "$SERVER" --listen 127.0.0.1 --http-port 0 \
    --raw-port off --name navigatore >/dev/null || esito=1
  pids+=("$server_pid")
  porta=$porta_http
  return $esito
}

avvia_server_qui ns "$REGISTRO"
if [ -n "$ns" ]; then
  echo "navigatore: page checks on a loopback shaped to 400 Mbit/s (namespace $ns)" >&2
else
  echo "navigatore: page checks on the plain loopback (no namespace: not root, or no ip/tc)" >&2
fi
# Debian's python3: the one python3-selenium is installed for.
in_ns timeout 300 /usr/bin/python3 tests/navigatore/pagina.py "http://127.0.0.1:$porta" \
  "$REGISTRO" "$USCITA"

# The browser's rates beside the client's on the plain loopback, for the record: at
# multi-gigabit the browser's own processor use is the limit, which is expected.
avvia_server_qui host "$REGISTRO_LIBERO"
timeout 120 /usr/bin/python3 tests/navigatore/rapporto.py "http://127.0.0.1:$porta" "$CLIENT"
