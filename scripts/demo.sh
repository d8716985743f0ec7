#!/usr/bin/env bash
# Builds the client and the server, starts the server on loopback, runs a full speed test
# against it and stops the server again. Installs what is missing first. Arguments are
# passed on to the client (for example -mode udp, or -json).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
# shellcheck disable=SC2119  # the build's own packages, no extras
installa_mancanti

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zorarezo zorarezo-server

bin=build/release/src
log=$(mktemp)
cleanup() {
  if [ -n "${server:-}" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -f "$log"
}
trap cleanup EXIT

avvia_server "$log" "$bin/server/zorarezo-server" --listen 127.0.0.1 --http-port 0 --raw-port 0 ||
  { server=$server_pid; exit 1; }
server=$server_pid

"$bin/zorarezo/zorarezo" -server "http://127.0.0.1:$porta_http" "$@"
