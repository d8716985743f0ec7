#!/usr/bin/env bash
# Raw TCP throughput of zorarezo-server on loopback, 4 streams, side by side with
# iperf3 -s in the same run (interleaved A B A B), plus server CPU seconds per GB.
#
#   bench/server/throughput.sh [SECONDS] [ROUNDS]
#
# Builds the release server and the load generator first. Not a test: figures depend on
# the machine, and on a small one client and server compete for the same cores.
set -eu

SECONDI=${1:-5}
GIRI=${2:-2}
FLUSSI=4
RADICE=$(cd "$(dirname "$0")/../.." && pwd)
LAVORO=$(mktemp -d)
PORTA_IPERF=5299

cmake --preset release -S "$RADICE" >/dev/null
cmake --build "$RADICE/build/release" -j2 --target zorarezo-server >/dev/null
g++ -O2 -std=c++20 -pthread -I"$RADICE/src" "$RADICE/bench/server/banco_grezzo.cpp" \
    "$RADICE/src/protocollo/protocollo.cpp" -o "$LAVORO/banco_grezzo"

source "$RADICE/scripts/ascolto.sh"
avvia_server "$LAVORO/server.log" "$RADICE/build/release/src/server/zorarezo-server" \
    --listen 127.0.0.1 --http-port 0 --raw-port 0 --grace 0 || SERVER_FALLITO=1
SERVER=$server_pid
iperf3 -s -B 127.0.0.1 -p $PORTA_IPERF >/dev/null 2>&1 &
IPERF=$!
trap 'kill $SERVER $IPERF 2>/dev/null; wait $SERVER $IPERF 2>/dev/null; rm -rf "$LAVORO"' EXIT

[ -z "${SERVER_FALLITO:-}" ] || exit 1
GREZZA=$porta_grezza
sleep 0.5

TICK=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks.
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Appends "<gbit/s> <cpu-seconds> <bytes>" to the file named by $1.
nostro() {
    prima=$(cpu $SERVER)
    riga=$("$LAVORO/banco_grezzo" 127.0.0.1 "$GREZZA" "$2" $FLUSSI "$SECONDI")
    dopo=$(cpu $SERVER)
    set -- "$1" $riga
    echo "$4 $(echo "($dopo - $prima) / $TICK" | bc -l) $2" >>"$1"
    sleep 1.5  # the server's grace and the streams' closing
}
riferimento() {
    prima=$(cpu $IPERF)
    if [ "$2" = D ]; then inverso=-R; else inverso=; fi
    iperf3 -c 127.0.0.1 -p $PORTA_IPERF -P $FLUSSI -t "$SECONDI" $inverso -J >"$LAVORO/i.json"
    dopo=$(cpu $IPERF)
    python3 - "$LAVORO/i.json" "$(echo "($dopo - $prima) / $TICK" | bc -l)" >>"$1" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))["end"]["sum_received"]
print(s["bits_per_second"] / 1e9, sys.argv[2], s["bytes"])
PY
    sleep 1
}

for DIR in D U; do
    : >"$LAVORO/a.$DIR"
    : >"$LAVORO/b.$DIR"
    g=0
    while [ $g -lt "$GIRI" ]; do
        nostro "$LAVORO/a.$DIR" $DIR
        riferimento "$LAVORO/b.$DIR" $DIR
        g=$((g + 1))
    done
done

python3 - "$LAVORO" "$SECONDI" "$GIRI" <<'PY'
import sys
cartella, secondi, giri = sys.argv[1], sys.argv[2], sys.argv[3]
def leggi(nome):
    righe = [list(map(float, r.split())) for r in open(f"{cartella}/{nome}") if r.strip()]
    gbit = sum(r[0] for r in righe) / len(righe)
    cpu_gb = sum(r[1] for r in righe) / (sum(r[2] for r in righe) / 1e9)
    return gbit, cpu_gb, [round(r[0], 2) for r in righe]
print(f"loopback, 4 streams, {secondi} s per run, {giri} interleaved rounds")
for d, nome in (("D", "download (server sends)"), ("U", "upload (server receives)")):
    a, b = leggi(f"a.{d}"), leggi(f"b.{d}")
    print(f"{nome}:")
    print(f"  zorarezo-server {a[0]:7.2f} Gbit/s  runs {a[2]}  server CPU {a[1]:.3f} s/GB")
    print(f"  iperf3 -s       {b[0]:7.2f} Gbit/s  runs {b[2]}  server CPU {b[1]:.3f} s/GB")
    print(f"  ratio {a[0] / b[0]:.2f}")
PY
