#!/usr/bin/env bash
# The client cross-built for Windows x86-64: its unit tests under wine, then zorarezo.exe
# under wine against a native zorarezo-server on loopback, in modes auto (raw TCP and UDP
# echo), http, https and udp, each with -json checked. Every wine call has a time limit;
# the prefix's wine server is ended on the way out.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
installa_mancanti wine64 libgnutls30 jq bsdutils

tempo() { echo "--- windows: $1 after $((SECONDS - inizio)) s" >&2; }
inizio=$SECONDS
log=$(mktemp)
fine() {
  if [ -n "${server:-}" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  scripts/wine.sh --ferma
  rm -f "$log"
}
trap fine EXIT

exe=$(bash scripts/windows.sh --tests)
tempo "cross-build (curl, client, unit tests)"
# Static: nothing but DLLs that every Windows installation has.
estranee=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
  grep -viE '^(kernel32|msvcrt|ws2_32|advapi32|bcrypt|crypt32|winmm)\.dll$' || true)
if [ -n "$estranee" ]; then
  echo "FAIL zorarezo.exe needs DLLs a Windows machine may lack: $estranee" >&2
  exit 1
fi
ctest --test-dir build/windows -j 2 --output-on-failure --timeout 120
tempo "unit tests under wine"

# The native server of the main stage when it is there; otherwise only that target.
server_bin=build/ci/src/server/zorarezo-server
if [ ! -x "$server_bin" ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j 2 --target zorarezo-server
fi
avvia_server "$log" "$server_bin" --listen 127.0.0.1 --http-port 0 --https-port 0 --raw-port 0 ||
  { server=$server_pid; exit 1; }
server=$server_pid
http=$porta_http
https=$porta_https
tempo "native server"

export ZORAREZO_WINE_LIMITE=60
falliti=0
# $1 the expected "modo", then the client's arguments.
prova() {
  local modo=$1
  shift
  local uscita
  if ! uscita=$(scripts/wine.sh "$exe" -json -time 2 -warmup 0 "$@"); then
    echo "FAIL zorarezo.exe $*: exit status $?" >&2
    falliti=$((falliti + 1))
    return
  fi
  # One line, one record, the expected mode and data that really moved (the UDP test
  # reports rates, not byte counts).
  if [ "$(printf '%s\n' "$uscita" | wc -l)" -ne 1 ] ||
    ! printf '%s' "$uscita" | jq -e --arg modo "$modo" \
      '.modo == $modo and .download_mbit > 0 and .upload_mbit > 0 and .latenza_min_ms >= 0
       and (.quando | length) > 0
       and ($modo == "udp" or (.byte_scaricati > 0 and .byte_inviati > 0))' >/dev/null; then
    echo "FAIL zorarezo.exe $*: $uscita" >&2
    falliti=$((falliti + 1))
    return
  fi
  echo "ok   zorarezo.exe $*: $uscita" >&2
}
prova tcp -server "http://127.0.0.1:$http"
prova http -server "http://127.0.0.1:$http" -mode http
prova http -server "https://127.0.0.1:$https" -mode http -insecure
prova udp -server "http://127.0.0.1:$http" -mode udp -rate 20

# The report into a pipe: the exact UTF-8 bytes, line ends untranslated.
testo=$(mktemp)
if scripts/wine.sh "$exe" -time 1 -server "http://127.0.0.1:$http" >"$testo" &&
  grep -qF ' — line speed test' "$testo" && grep -qF ' · 4 streams · ' "$testo" &&
  grep -qF '────' "$testo" && ! grep -q $'\r' "$testo"; then
  echo "ok   zorarezo.exe report through a pipe, UTF-8 intact" >&2
else
  echo "FAIL zorarezo.exe report through a pipe:" >&2
  cat -A "$testo" >&2
  falliti=$((falliti + 1))
fi

# The report on a terminal (wine's console on a pseudo-terminal from script(1)): the text
# goes through the console's UTF-16 call and still arrives whole, progress bar included.
if timeout -k 5 90 script -qec "scripts/wine.sh '$exe' -time 1 -server http://127.0.0.1:$http" \
  /dev/null >"$testo" && grep -qF ' — line speed test' "$testo" &&
  grep -qF '████' "$testo" && grep -qF '────' "$testo"; then
  echo "ok   zorarezo.exe report on a console, UTF-8 intact" >&2
else
  echo "FAIL zorarezo.exe report on a console:" >&2
  cat -A "$testo" >&2
  falliti=$((falliti + 1))
fi
rm -f "$testo"
tempo "end-to-end runs"
[ "$falliti" -eq 0 ]
