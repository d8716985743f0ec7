#!/usr/bin/env bash
# Throughput of zorarezo against references on loopback, interleaved A B A B in one run:
#   raw TCP:      zorarezo -json            vs  iperf3 -P 4 -l 1M (-R for download)
#   HTTP / HTTPS: zorarezo -mode http -json vs  four parallel curl transfers
# Prints each pair as a ratio and the client CPU seconds per GB beside the reference's.
# Usage: bench/throughput.sh [rounds] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
source bench/curl_paralleli.sh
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

# Prints "<Mbit/s down> <Mbit/s up> <cpu s> <bytes>" for one zorarezo run.
misura_zorarezo() {
  local record
  record=$(/usr/bin/time -f '%U %S' -o "$lavoro/cpu" "$bin/zorarezo/zorarezo" -json -streams $flussi \
    -time $((secondi + riscaldamento)) -warmup $riscaldamento "$@")
  python3 - "$record" "$(cat "$lavoro/cpu")" <<'PY'
import json, sys
r = json.loads(sys.argv[1]); u, s = map(float, sys.argv[2].split())
print(r["download_mbit"], r["upload_mbit"], u + s, r["byte_scaricati"] + r["byte_inviati"])
PY
}

# iperf3 one direction: "<Mbit/s> <client cpu s> <bytes>".
misura_iperf() {
  iperf3 -c 127.0.0.1 -p "$porta_iperf" -P $flussi -l 1M -t "$secondi" -O $riscaldamento -J "$@" >"$lavoro/i.json"
  python3 - "$lavoro/i.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["end"]
bps = r["sum_received"]["bits_per_second"]
cpu = r["cpu_utilization_percent"]["host_total"] / 100 * r["sum_received"]["seconds"]
print(bps / 1e6, cpu, r["sum_received"]["bytes"])
PY
}

# Four curl transfers in parallel for the same time: "<Mbit/s down> <Mbit/s up> <cpu s> <bytes>".
misura_curl() {
  local base=$1; shift
  local t=$((secondi + riscaldamento)) i
  curl_paralleli "$base/retemetro/down?bytes=0" "$flussi" "$t" "$lavoro/d" "$lavoro/cpu.d"
  /usr/bin/time -f '%U %S' -o "$lavoro/cpu.u" bash -c '
    for i in $(seq '$flussi'); do
      head -c 100G /dev/zero | curl -sk -o /dev/null --max-time '$t' -X POST -H "Content-Type: application/octet-stream" -T - -w "%{size_upload}\n" "'$base'/retemetro/up" &
    done; wait' >"$lavoro/u" || true
  python3 - "$lavoro" "$t" <<'PY'
import sys
w, t = sys.argv[1], float(sys.argv[2])
d = sum(float(x) for x in open(w + "/d") if x.strip()); u = sum(float(x) for x in open(w + "/u") if x.strip())
cpu = sum(sum(map(float, open(w + f).read().split())) for f in ("/cpu.d", "/cpu.u"))
print(d * 8 / t / 1e6, u * 8 / t / 1e6, cpu, d + u)
PY
}

printf '%-7s %-6s %12s %12s %8s   %s\n' round kind zorarezo reference ratio 'cpu s/GB zorarezo / reference'
# Loopback on a small machine is noisy from one run to the next: the medians over the
# rounds are the figures to quote.
for r in $(seq "$giri"); do
  read -r zd zu zc zb < <(misura_zorarezo -server "http://127.0.0.1:$http")
  read -r id ic ib < <(misura_iperf -R)
  read -r iu ic2 ib2 < <(misura_iperf)
  python3 - "$r" "$zd" "$zu" "$zc" "$zb" "$id" "$iu" "$ic" "$ic2" "$ib" "$ib2" <<'PY' | tee -a "$lavoro/righe" 
import sys
r, zd, zu, zc, zb, i_d, iu, ic, ic2, ib, ib2 = sys.argv[1:]
zd, zu, zc, zb, i_d, iu, ic, ic2, ib, ib2 = map(float, (zd, zu, zc, zb, i_d, iu, ic, ic2, ib, ib2))
print(f"{r:<7} {'tcp↓':<6} {zd:12.1f} {i_d:12.1f} {zd/i_d:8.3f}")
print(f"{r:<7} {'tcp↑':<6} {zu:12.1f} {iu:12.1f} {zu/iu:8.3f}   {zc/(zb/1e9):.3f} / {(ic+ic2)/((ib+ib2)/1e9):.3f}")
PY
  for schema in http https; do
    porta=$http; [ "$schema" = https ] && porta=$https
    base="$schema://127.0.0.1:$porta"
    read -r hd hu hc hb < <(misura_zorarezo -mode http -insecure -server "$base")
    read -r cd cu cc cb < <(misura_curl "$base")
    python3 - "$r" "$schema" "$hd" "$hu" "$hc" "$hb" "$cd" "$cu" "$cc" "$cb" <<'PY' | tee -a "$lavoro/righe" 
import sys
r, s = sys.argv[1:3]
hd, hu, hc, hb, cd, cu, cc, cb = map(float, sys.argv[3:])
print(f"{r:<7} {s+'↓':<6} {hd:12.1f} {cd:12.1f} {hd/cd:8.3f}")
print(f"{r:<7} {s+'↑':<6} {hu:12.1f} {cu:12.1f} {hu/cu:8.3f}   {hc/(hb/1e9):.3f} / {cc/(cb/1e9):.3f}")
PY
  done
done

echo
echo "medians over $giri rounds:"
python3 - "$lavoro/righe" <<'PY'
import statistics, sys
righe = [l.split() for l in open(sys.argv[1]) if l.strip()]
for kind in dict.fromkeys(r[1] for r in righe):
    rr = [r for r in righe if r[1] == kind]
    z = statistics.median(float(r[2]) for r in rr); ref = statistics.median(float(r[3]) for r in rr)
    ratio = statistics.median(float(r[4]) for r in rr)
    cpu = ""
    if len(rr[0]) > 5:
        cpu = f"   cpu s/GB {statistics.median(float(r[5]) for r in rr):.3f} / {statistics.median(float(r[7]) for r in rr):.3f}"
    print(f"  {kind:<6} {z:10.1f} {ref:10.1f}  ratio {ratio:.3f}{cpu}")
PY
