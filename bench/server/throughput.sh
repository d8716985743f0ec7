#!/usr/bin/env bash
# Raw TCP throughput of zorarezo-server on loopback, 4 streams, side by side with
# iperf3 -s (its clients with -l 1M) in the same run (interleaved A B A B), plus server CPU
# seconds per GB.
#
#   bench/server/throughput.sh [SECONDS] [ROUNDS]
#
# Builds the release server and the load generator first. Not a test: figures depend on
# the machine, and on a small one client and server compete for the same cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
source bench/tempi.sh
installa_mancanti iperf3 python3 bc

secondi=${1:-5}
giri=${2:-2}
flussi=4
porta_iperf=5299

cmake --preset release >/dev/null
cmake --build --preset release --target zorarezo-server banco_grezzo >/dev/null
bin=build/release
lavoro=$(mktemp -d)
server="" iperf=""
pulisci() {
  for p in $server $iperf; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$lavoro"
}
trap pulisci EXIT

avvia_server "$lavoro/server.log" "$bin/src/server/zorarezo-server" --listen 127.0.0.1 \
  --http-port 0 --raw-port 0 --grace 0 || { server=$server_pid; exit 1; }
server=$server_pid
grezza=$porta_grezza
iperf3 -s -B 127.0.0.1 -p $porta_iperf >/dev/null 2>&1 &
iperf=$!
sleep 0.5

tick=$(getconf CLK_TCK)

# Appends "<gbit/s> <cpu-seconds> <bytes>" to the file named by $1.
nostro() {
  local prima dopo riga
  prima=$(tempo_processo "$server")
  riga=$("$bin/bench/banco_grezzo" 127.0.0.1 "$grezza" "$2" $flussi "$secondi")
  dopo=$(tempo_processo "$server")
  local byte gbit
  read -r byte _ gbit <<<"$riga"
  echo "$gbit $(echo "($dopo - $prima) / $tick" | bc -l) $byte" >>"$1"
  sleep 1.5  # the server's grace and the streams' closing
}
riferimento() {
  local prima dopo inverso=()
  prima=$(tempo_processo "$iperf")
  [ "$2" = D ] && inverso=(-R)
  iperf3 -c 127.0.0.1 -p $porta_iperf -P $flussi -l 1M -t "$secondi" "${inverso[@]}" -J >"$lavoro/i.json"
  dopo=$(tempo_processo "$iperf")
  python3 - "$lavoro/i.json" "$(echo "($dopo - $prima) / $tick" | bc -l)" >>"$1" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))["end"]["sum_received"]
print(s["bits_per_second"] / 1e9, sys.argv[2], s["bytes"])
PY
  sleep 1
}

for verso in D U; do
  : >"$lavoro/a.$verso"
  : >"$lavoro/b.$verso"
  for _ in $(seq "$giri"); do
    nostro "$lavoro/a.$verso" $verso
    riferimento "$lavoro/b.$verso" $verso
  done
done

python3 - "$lavoro" "$secondi" "$giri" <<'PY'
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
