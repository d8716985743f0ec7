#!/usr/bin/env bash
# Runs a Windows program under wine64, headless, in the project's own wine prefix and
# never longer than ZORAREZO_WINE_LIMITE seconds (default 300). The build uses it as the
# emulator of the cross-built tests. `scripts/wine.sh --prepara` creates the prefix
# (Windows 10, no Mono or Gecko installers); `scripts/wine.sh --ferma` ends its wine server.
set -euo pipefail
radice=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${ZORAREZO_WINEPREFIX:-$radice/build/wine}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
vino=/usr/lib/wine/wine64
limite=${ZORAREZO_WINE_LIMITE:-300}

case "${1:-}" in
  --prepara)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      timeout -k 10 300 "$vino" wineboot --init >/dev/null 2>&1
      timeout -k 10 120 "$vino" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
      timeout -k 10 120 /usr/lib/wine/wineserver -w
    fi
    ;;
  --ferma)
    timeout -k 5 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
    ;;
  *)
    exec timeout -k 10 "$limite" "$vino" "$@"
    ;;
esac
