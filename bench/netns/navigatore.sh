#!/usr/bin/env bash
# The browser page against the command-line client on the shaped link of the bed: both in
# the client namespace, one after the other in each round, against the same server. The
# page's download and upload must land within 5 % of the client's (-mode http, the same
# six streams and durations).
#
#   bench/netns/navigatore.sh [-t SECONDS] [-r ROUNDS] [-m MBIT] [CLIENT SERVER]
#
# Root, the bed's tools and Debian's chromium, chromium-driver and python3-selenium.
set -euo pipefail
qui=$(cd "$(dirname "$0")" && pwd)
radice=$(cd "$qui/../.." && pwd)

secondi=10
giri=3
mbit=200
while getopts "t:r:m:" o; do
  case $o in
    t) secondi=$OPTARG ;;
    r) giri=$OPTARG ;;
    m) mbit=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-r ROUNDS] [-m MBIT] [CLIENT SERVER]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
client_bin=${1:-}
server_bin=${2:-}

source "$qui/banco.sh"
banco_verifica_requisiti
for t in /usr/bin/chromium /usr/bin/chromedriver; do
  [ -x "$t" ] || banco_salta "$t is not installed (Debian: chromium chromium-driver)"
done
/usr/bin/python3 -c 'import selenium' 2>/dev/null ||
  banco_salta "python3-selenium is not installed"

banco_binari

banco_crea
banco_avvia_server "$server_bin"
banco_modella "$mbit"
echo "link $mbit Mbit/s each way, $secondi s per direction (1 s warm-up), $giri rounds" >&2
# Chromium and its driver live in the client namespace for the run and go with it.
banco_client timeout $((giri * (4 * secondi + 120))) /usr/bin/python3 \
  "$radice/tests/navigatore/rapporto.py" "http://$BANCO_IP_SERVER:$BANCO_PORTA_HTTP" \
  "$client_bin" --secondi "$secondi" --giri "$giri" --entro 5
