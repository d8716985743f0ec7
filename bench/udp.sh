#!/usr/bin/env bash
# Pace and accuracy of the UDP test on loopback: zorarezo -mode udp at each rate, beside
# iperf3 -u -b at the same rate in the same run. The nominal rates are what the programs
# offer at that rate, as banco_cadenza reports them from the rules they send by. The record
# carries no out-of-order count, so a second, human-readable run at each rate shows it (and
# its own rates and loss).
# Usage: bench/udp.sh [seconds] [rates...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
installa_mancanti iperf3 python3

secondi=${1:-5}; shift || true
velocita=("$@"); [ ${#velocita[@]} -gt 0 ] || velocita=(100 1000)

cmake --preset release >/dev/null
cmake --build --preset release --target zorarezo zorarezo-server banco_cadenza >/dev/null
bin=build/release/src
lavoro=$(mktemp -d)
pulisci() {
  for p in ${server:-} ${iperf:-}; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$lavoro"
}
trap pulisci EXIT

avvia_server "$lavoro/server.log" "$bin/server/zorarezo-server" --listen 127.0.0.1 --http-port 0 \
  --raw-port 0 --max-udp-rate 100000 || { server=$server_pid; exit 1; }
server=$server_pid
http=$porta_http grezza=$porta_grezza
porta_iperf=$((grezza + 1))
iperf3 -s -p "$porta_iperf" >/dev/null 2>&1 &
iperf=$!
sleep 0.5

# Time the hypervisor ran something else instead of this machine's processors, in seconds:
# on a virtual machine it, not the tools, decides how steady a 1 ms pace can be.
rubato() { awk '/^cpu / { printf "%.1f", $9 / 100 }' /proc/stat; }

printf '%-6s %-10s %10s %10s %9s %8s %6s %9s\n' rate tool nominal Mbit/s vs-nominal loss% ooo jitter-ms
for mbit in "${velocita[@]}"; do
  prima=$(rubato)
  record=$("$bin/zorarezo/zorarezo" -json -mode udp -rate "$mbit" -time "$secondi" -server "http://127.0.0.1:$http")
  "$bin/zorarezo/zorarezo" -mode udp -rate "$mbit" -time "$secondi" -server "http://127.0.0.1:$http" \
    >"$lavoro/umano.txt"
  for verso in R ""; do
    iperf3 -c 127.0.0.1 -p "$porta_iperf" -u -b "${mbit}M" -l 1400 -t "$secondi" -J ${verso:+-R} >"$lavoro/i$verso.json" || true
  done
  # The upload the client offers at this rate, from the rule it sends by.
  read -r _ offerto _ < <(build/release/bench/banco_cadenza "$mbit")
  python3 - "$mbit" "$record" "$lavoro" "$offerto" <<'PY'
import json, re, sys
rate, out, w, nominal = int(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3], float(sys.argv[4])
print(f"{rate:<6} {'zorarezo↓':<10} {rate:10.1f} {out['download_mbit']:10.2f} {out['download_mbit']/rate:9.4f} {out.get('perdita_download_pct',0):8.3f} {'':>6} {out.get('jitter_udp_ms',0):9.4f}")
print(f"{rate:<6} {'zorarezo↑':<10} {nominal:10.1f} {out['upload_mbit']:10.2f} {out['upload_mbit']/nominal:9.4f} {out.get('perdita_upload_pct',0):8.3f}")
for line in open(w + "/umano.txt", encoding="utf-8"):
    m = re.match(r"\s+(download|upload)\s+([\d.]+) Mbit/s · loss ([\d.]+)% · out of order (\d+)", line)
    if m:
        tag = "2nd " + ("↓" if m[1] == "download" else "↑")
        print(f"{rate:<6} {tag:<10} {'':>10} {float(m[2]):10.2f} {'':>9} {float(m[3]):8.2f} {int(m[4]):6}")
for tag, f in (("iperf3↓", "/iR.json"), ("iperf3↑", "/i.json")):
    s = json.load(open(w + f))["end"]["sum"]
    print(f"{rate:<6} {tag:<10} {rate:10.1f} {s['bits_per_second']/1e6:10.2f} {s['bits_per_second']/1e6/rate:9.4f} {s['lost_percent']:8.3f} {s.get('out_of_order',0):6} {s['jitter_ms']:9.4f}")
PY
  echo "       (processor time stolen by the host during these runs: $(awk -v a="$prima" -v b="$(rubato)" 'BEGIN { printf "%.1f", b - a }') s)"
done
