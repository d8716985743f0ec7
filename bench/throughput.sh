#!/usr/bin/env bash
# Throughput of zorarezo against references on loopback, interleaved A B A B in one run:
#   raw TCP:      zorarezo -json            vs  iperf3 -P 4 -l 1M (-R for download)
#   HTTP / HTTPS: zorarezo -mode http -json vs  four parallel curl transfers
# Each direction is its own run, so every row carries the processor seconds per GB of both
# of its ends: the client's (our client under /usr/bin/time, curl likewise, iperf3 from its
# own -J report) and the server's (ours from /proc/PID/stat around the run; iperf3's from
# the same report). The curl rows are served by our server.
# Usage: bench/throughput.sh [rounds] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
source bench/curl_paralleli.sh
source bench/tempi.sh
installa_mancanti iperf3 python3 time

giri=${1:-3}
secondi=${2:-6}
riscaldamento=2
flussi=4

cmake --preset release >/dev/null
cmake --build --preset release --target zorarezo zorarezo-server >/dev/null
bin=build/release/src
lavoro=$(mktemp -d)
pulisci() {
  for p in ${server:-} ${iperf:-}; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$lavoro"
}
trap pulisci EXIT

avvia_server "$lavoro/server.log" "$bin/server/zorarezo-server" --listen 127.0.0.1 --http-port 0 \
  --https-port 0 --raw-port 0 || { server=$server_pid; exit 1; }
server=$server_pid
http=$porta_http https=$porta_https raw=$porta_grezza
porta_iperf=$((raw + 1))
iperf3 -s -p "$porta_iperf" >/dev/null 2>&1 &
iperf=$!
sleep 0.5

tick=$(getconf CLK_TCK)
secondi_da() { awk -v a="$1" -v b="$(tempo_processo "$server")" -v t="$tick" 'BEGIN { printf "%.3f", (b - a) / t }'; }

# One direction ("-download-only" or "-upload-only") of one zorarezo run:
# "<Mbit/s> <client cpu s> <server cpu s> <bytes>".
misura_zorarezo() {
  local verso=$1 record prima
  shift
  prima=$(tempo_processo "$server")
  record=$(/usr/bin/time -f '%U %S' -o "$lavoro/cpu" "$bin/zorarezo/zorarezo" -json -streams $flussi \
    -time $((secondi + riscaldamento)) -warmup $riscaldamento "$verso" "$@")
  python3 - "$record" "$(cat "$lavoro/cpu")" "$(secondi_da "$prima")" "$verso" <<'PY'
import json, sys
r = json.loads(sys.argv[1]); u, s = map(float, sys.argv[2].split())
giu = sys.argv[4] == "-download-only"
mbit = r.get("download_mbit" if giu else "upload_mbit", 0)
byte = r.get("byte_scaricati" if giu else "byte_inviati", 0)
print(mbit, u + s, sys.argv[3], byte)
PY
}

# iperf3 one direction: "<Mbit/s> <client cpu s> <server cpu s> <bytes>". Its report gives
# each end's processor time as a percentage of one processor over the measured seconds.
misura_iperf() {
  iperf3 -c 127.0.0.1 -p "$porta_iperf" -P $flussi -l 1M -t "$secondi" -O $riscaldamento -J "$@" >"$lavoro/i.json"
  python3 - "$lavoro/i.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["end"]
s = r["sum_received"]; c = r["cpu_utilization_percent"]
print(s["bits_per_second"] / 1e6, c["host_total"] / 100 * s["seconds"],
      c["remote_total"] / 100 * s["seconds"], s["bytes"])
PY
}

# Four curl transfers in parallel for the same time, against our server, one direction
# ("down" or "up"): "<Mbit/s> <client cpu s> <server cpu s> <bytes>".
misura_curl() {
  local base=$1 verso=$2 prima
  local t=$((secondi + riscaldamento))
  prima=$(tempo_processo "$server")
  if [ "$verso" = down ]; then
    curl_paralleli "$base/retemetro/down?bytes=0" "$flussi" "$t" "$riscaldamento" "$lavoro/n" \
      "$lavoro/cpu"
  else
    # The values go in as arguments, so the inner script needs no quoting of its own.
    # shellcheck disable=SC2016  # "$1".."$3" are the inner shell's to expand
    /usr/bin/time -f '%U %S' -o "$lavoro/cpu" bash -c '
      for _ in $(seq "$1"); do
        head -c 100G /dev/zero | curl -sk -o /dev/null --max-time "$2" -X POST \
          -H "Content-Type: application/octet-stream" -T - -w "%{size_upload}\n" "$3/retemetro/up" &
      done; wait' _ "$flussi" "$t" "$base" | awk -v t="$t" '{ n += $1 } END { print n, t }' \
      >"$lavoro/n" || true
  fi
  python3 - "$lavoro" "$(secondi_da "$prima")" <<'PY'
import sys
w = sys.argv[1]
n, t = map(float, open(w + "/n").read().split())
print(n * 8 / t / 1e6, sum(map(float, open(w + "/cpu").read().split())), sys.argv[2], n)
PY
}

# One row: round, kind, then ours and the reference's "<Mbit/s> <client s> <server s> <bytes>".
riga() {
  python3 - "$@" <<'PY' | tee -a "$lavoro/righe"
import sys
r, kind = sys.argv[1:3]
zm, zc, zs, zb, rm, rc, rs, rb = map(float, sys.argv[3:11])
gb = lambda s, b: s / (b / 1e9) if b > 0 else float("nan")
print(f"{r:<6} {kind:<7} {zm:10.1f} {rm:10.1f} {zm/rm if rm else float('nan'):7.3f}"
      f"   {gb(zc, zb):7.3f} {gb(rc, rb):7.3f}   {gb(zs, zb):7.3f} {gb(rs, rb):7.3f}")
PY
}

printf '%-6s %-7s %10s %10s %7s   %-15s   %-15s\n' '' '' 'Mbit/s' '' '' 'client cpu s/GB' 'server cpu s/GB'
printf '%-6s %-7s %10s %10s %7s   %7s %7s   %7s %7s\n' round kind zorarezo reference ratio ours ref ours ref
# Loopback on a small machine is noisy from one run to the next: the medians over the
# rounds are the figures to quote.
# Each measurement prints four numbers that become four arguments of the row: the split is
# the point.
# shellcheck disable=SC2046
for r in $(seq "$giri"); do
  riga "$r" 'tcp↓' $(misura_zorarezo -download-only -server "http://127.0.0.1:$http") $(misura_iperf -R)
  riga "$r" 'tcp↑' $(misura_zorarezo -upload-only -server "http://127.0.0.1:$http") $(misura_iperf)
  for schema in http https; do
    porta=$http; [ "$schema" = https ] && porta=$https
    base="$schema://127.0.0.1:$porta"
    riga "$r" "$schema↓" $(misura_zorarezo -download-only -mode http -insecure -server "$base") \
      $(misura_curl "$base" down)
    riga "$r" "$schema↑" $(misura_zorarezo -upload-only -mode http -insecure -server "$base") \
      $(misura_curl "$base" up)
  done
done

echo
echo "medians over $giri rounds (the reference of the http/https rows is curl against our server):"
python3 - "$lavoro/righe" <<'PY'
import statistics, sys
righe = [l.split() for l in open(sys.argv[1]) if l.strip()]
for kind in dict.fromkeys(r[1] for r in righe):
    m = [statistics.median(float(r[i]) for r in righe if r[1] == kind) for i in range(2, 9)]
    print(f"  {kind:<7} {m[0]:10.1f} {m[1]:10.1f} {m[2]:7.3f}   {m[3]:7.3f} {m[4]:7.3f}   {m[5]:7.3f} {m[6]:7.3f}")
PY
