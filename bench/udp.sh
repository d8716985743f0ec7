#!/usr/bin/env bash
# Pace and accuracy of the UDP test on loopback: zorarezo -mode udp at each rate, beside
# iperf3 -u -b at the same rate and datagram size (1400 bytes, what our client sends) in the
# same run, each direction its own run. Every row: what was offered (the nominal rate: for
# our upload what the client offers at that rate, as banco_cadenza reports it from the rule
# it sends by), what was delivered, their ratio, loss, and the processor seconds per GB
# delivered at the client and at the server (ours: /usr/bin/time and /proc/PID/stat around
# the run; iperf3: its own -J report, a percentage of one processor over the run's seconds).
# The record carries no out-of-order count, so a third, human-readable run at each rate shows
# it (and its own rates and loss).
# Usage: bench/udp.sh [seconds] [rates...]
# With BANCO_COSTRUZIONE set to a build directory, its binaries are used as they are (to set
# two builds side by side); otherwise the release build is brought up to date first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
source bench/tempi.sh
installa_mancanti iperf3 python3 time

secondi=${1:-5}; shift || true
velocita=("$@"); [ ${#velocita[@]} -gt 0 ] || velocita=(1000 2500 5000 10000)

costruzione=${BANCO_COSTRUZIONE:-}
if [ -z "$costruzione" ]; then
  costruzione=build/release
  cmake --preset release >/dev/null
  cmake --build --preset release --target zorarezo zorarezo-server banco_cadenza >/dev/null
fi
bin=$costruzione/src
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

tick=$(getconf CLK_TCK)


# One direction of our client at the rate $1 ("-download-only" or "-upload-only" as $2): the
# record in $lavoro/z$2.json, the client's cpu seconds in .cpu, the server's in .srv.
misura_zorarezo() {
  local prima
  prima=$(tempo_processo "$server")
  /usr/bin/time -f '%U %S' -o "$lavoro/z$2.cpu" "$bin/zorarezo/zorarezo" -json -mode udp -rate "$1" \
    -time "$secondi" "$2" -server "http://127.0.0.1:$http" >"$lavoro/z$2.json"
  awk -v a="$prima" -v b="$(tempo_processo "$server")" -v t="$tick" 'BEGIN { printf "%.3f", (b - a) / t }' \
    >"$lavoro/z$2.srv"
}

printf '%-6s %-10s %9s %9s %8s %8s %6s %9s   %-15s\n' '' '' '' '' '' '' '' '' 'cpu s/GB'
printf '%-6s %-10s %9s %9s %8s %8s %6s %9s   %7s %7s\n' rate tool nominal Mbit/s vs-nom loss% ooo jitter-ms client server
for mbit in "${velocita[@]}"; do
  prima=$(tempo_rubato)
  misura_zorarezo "$mbit" -download-only
  misura_zorarezo "$mbit" -upload-only
  "$bin/zorarezo/zorarezo" -mode udp -rate "$mbit" -time "$secondi" -server "http://127.0.0.1:$http" \
    >"$lavoro/umano.txt"
  for verso in R ""; do
    iperf3 -c 127.0.0.1 -p "$porta_iperf" -u -b "${mbit}M" -l 1400 -t "$secondi" -J ${verso:+-R} >"$lavoro/i$verso.json" || true
  done
  # The upload the client offers at this rate, from the rule it sends by.
  read -r _ offerto _ < <("$costruzione/bench/banco_cadenza" "$mbit")
  python3 - "$mbit" "$lavoro" "$offerto" "$secondi" <<'PY'
import json, re, sys
rate, w, nominal, secondi = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
def per_gb(cpu, mbit, s):
    byte = mbit * 1e6 / 8 * s
    return f"{cpu / (byte / 1e9):7.3f}" if byte > 0 else f"{'-':>7}"
for tag, verso, chiave, offerto in (("zorarezo↓", "-download-only", "download", rate),
                                    ("zorarezo↑", "-upload-only", "upload", nominal)):
    out = json.load(open(f"{w}/z{verso}.json"))
    cliente = sum(map(float, open(f"{w}/z{verso}.cpu").read().split()))
    server = float(open(f"{w}/z{verso}.srv").read())
    m = out.get(f"{chiave}_mbit", 0)
    print(f"{rate:<6} {tag:<10} {offerto:9.1f} {m:9.2f} {m/offerto:8.4f} {out.get(f'perdita_{chiave}_pct',0):8.3f}"
          f" {'':>6} {out.get('jitter_udp_ms',0):9.4f}   {per_gb(cliente, m, secondi)} {per_gb(server, m, secondi)}")
for line in open(w + "/umano.txt", encoding="utf-8"):
    m = re.match(r"\s+(download|upload)\s+([\d.]+) ([MG])bit/s · loss ([\d.]+)% · out of order (\d+)", line)
    if m:
        tag = "2nd " + ("↓" if m[1] == "download" else "↑")
        mbit = float(m[2]) * (1000 if m[3] == "G" else 1)
        print(f"{rate:<6} {tag:<10} {'':>9} {mbit:9.2f} {'':>8} {float(m[4]):8.2f} {int(m[5]):6}")
for tag, f in (("iperf3↓", "/iR.json"), ("iperf3↑", "/i.json")):
    try:
        fine = json.load(open(w + f))["end"]
        s, c = fine["sum"], fine["cpu_utilization_percent"]
    except (KeyError, ValueError):
        print(f"{rate:<6} {tag:<10} (no report)")
        continue
    # The sender's rate less what the receiver lost is what was delivered.
    m = s["bits_per_second"] / 1e6 * (1 - s["lost_percent"] / 100)
    cliente = c["host_total"] / 100 * s["seconds"]
    server = c["remote_total"] / 100 * s["seconds"]
    print(f"{rate:<6} {tag:<10} {rate:9.1f} {m:9.2f} {m/rate:8.4f} {s['lost_percent']:8.3f}"
          f" {s.get('out_of_order',0):6} {s['jitter_ms']:9.4f}   {per_gb(cliente, m, s['seconds'])} {per_gb(server, m, s['seconds'])}")
PY
  echo "       (processor time stolen by the host during these runs: $(awk -v a="$prima" -v b="$(tempo_rubato)" 'BEGIN { printf "%.1f", b - a }') s)"
done
