#!/usr/bin/env bash
# Runs a Windows program under wine64, headless, in the project's own wine prefix and
# never longer than ZORAREZO_WINE_LIMITE seconds (default 300). The build uses it as the
# emulator of the cross-built tests. `scripts/wine.sh --prepara` creates the prefix
# (Windows 10, no Mono or Gecko installers); `scripts/wine.sh --ferma` ends its wine server.
set -euo pipefail
radice=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${ZORAREZO_WINEPREFIX:-$radice/build/wine}
# Wine's fixme notes are noise, but its errors are what explains a program that ends at
# once without a word (a DLL that did not load, a prefix that was not ready): keep those.
export WINEDEBUG=fixme-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
vino=/usr/lib/wine/wine64
limite=${ZORAREZO_WINE_LIMITE:-300}
# Wine maps some areas of a Windows process at fixed addresses; now and then a randomised
# placement of its own libraries is already there and the process dies before any of the
# program runs ("failed to map the shared user data"). Without address randomisation the
# layout is the same every time; where the system refuses that personality, as it is.
avvio=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  avvio=(setarch "$(uname -m)" -R)
fi

case "${1:-}" in
  --prepara)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      timeout -k 10 300 "${avvio[@]}" "$vino" wineboot --init >/dev/null 2>&1
      timeout -k 10 120 "${avvio[@]}" "$vino" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
      timeout -k 10 120 /usr/lib/wine/wineserver -w
    fi
    ;;
  --ferma)
    timeout -k 5 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
    ;;
  *)
    # A test that ends with a failing status and no output of its own still says so, and
    # how (124: the time limit; 137: killed after it).
    stato=0
    timeout -k 10 "$limite" "${avvio[@]}" "$vino" "$@" || stato=$?
    if [ "$stato" -ne 0 ]; then
      echo "wine.sh: $(basename "$1") ended with status $stato" >&2
    fi
    exit "$stato"
    ;;
esac
