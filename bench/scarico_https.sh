#!/usr/bin/env bash
# HTTPS download of our client beside four parallel curl transfers of the same URL, both
# from nginx on loopback (bench/nginx.sh), interleaved in one run: our client first in odd
# rounds, curl first in even ones.
#
#   bench/scarico_https.sh [ROUNDS] [SECONDS]      (defaults 5 8)
#
# The client runs `-mode http -insecure -json -download-only -streams 4` for SECONDS after
# 2 s of warm-up; curl runs as long, and its rate too leaves the first 2 s out. Prints each
# round's rates, the ratio zorarezo / curl and each side's processor seconds (whole run) per
# GB (after the warm-up), then the medians and how busy the machine was: on a shared machine
# only the ratio of interleaved runs means something.
#
# ZORAREZO_BUILD=<build dir> uses a client already built there; otherwise the release
# preset is built first. ZORAREZO_PERF=<dir> records each of the client's runs with
# `perf record -g` into <dir>/giro<N>.data. Leaves nothing running.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
source bench/nginx.sh
source bench/curl_paralleli.sh
source bench/tempi.sh
installa_mancanti nginx python3 openssl time
[ -n "${ZORAREZO_PERF:-}" ] && installa_mancanti linux-perf

giri=${1:-5}
secondi=${2:-8}
riscaldamento=2
flussi=4

if [ -n "${ZORAREZO_BUILD:-}" ]; then
  cliente=$ZORAREZO_BUILD/src/zorarezo/zorarezo
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target zorarezo >/dev/null
  cliente=build/release/src/zorarezo/zorarezo
fi

lavoro=$(mktemp -d)
pulisci() {
  ferma_nginx
  rm -rf "$lavoro"
}
trap pulisci EXIT
avvia_nginx
url="https://127.0.0.1:$nginx_https"

echo "nginx $(nginx -v 2>&1 | sed 's/.*\///'), 2 workers, TLS 1.3; $(nproc) cores;" \
  "client: -mode http -streams $flussi -time $((secondi + riscaldamento))" \
  "-warmup $riscaldamento; curl: $flussi × curl -sk -o /dev/null $url/retemetro/down?bytes=0" \
  "for $((secondi + riscaldamento)) s, counted after the first $riscaldamento"

# How nginx's workers share the established HTTPS connections, as "3+1", half-way through a
# run started now: nginx hands each connection to whichever worker the kernel wakes, and a
# side whose four streams landed on one worker has one core of nginx. Written to $1.
riparto() {
  (
    sleep $((riscaldamento + secondi / 2))
    ss -tnpH state established "( sport = :$nginx_https )" | grep -o 'pid=[0-9]*' |
      sort | uniq -c | awk '{print $1}' | sort -rn | paste -sd+ >"$1"
  ) &
  sonda=$!
}

# "<Mbit/s> <bytes> <cpu s>" of one run of our client.
misura_zorarezo() {
  local davanti=() record
  [ -n "${ZORAREZO_PERF:-}" ] && davanti=(perf record -q -g -o "$ZORAREZO_PERF/giro$1.data" --)
  record=$(/usr/bin/time -f '%U %S' -o "$lavoro/cpu" "${davanti[@]}" "$cliente" -mode http \
    -insecure -json -download-only -streams "$flussi" -time $((secondi + riscaldamento)) \
    -warmup "$riscaldamento" -server "$url")
  python3 - "$record" "$(cat "$lavoro/cpu")" <<'PY'
import json, sys
r = json.loads(sys.argv[1]); u, s = map(float, sys.argv[2].split())
print(r["download_mbit"], r["byte_scaricati"], u + s)
PY
}

# "<Mbit/s> <bytes> <cpu s>" of four curl at once.
misura_curl() {
  curl_paralleli "$url/retemetro/down?bytes=0" "$flussi" $((secondi + riscaldamento)) \
    "$riscaldamento" "$lavoro/d" "$lavoro/cpu.d"
  python3 - "$lavoro" <<'PY'
import sys
w = sys.argv[1]
d, t = map(float, open(w + "/d").read().split())
cpu = sum(map(float, open(w + "/cpu.d").read().split()))
print(d * 8 / t / 1e6, d, cpu)
PY
}

read -r occupata0 totale0 < <(tempo_macchina)
inizio=$(date +%s)
: >"$lavoro/righe"
printf '%-6s %-8s %10s %10s %7s %12s %12s  %7s %7s\n' round first zorarezo curl ratio \
  'cpu s/GB z' 'cpu s/GB c' 'split z' 'split c'
for g in $(seq "$giri"); do
  if [ $((g % 2)) -eq 1 ]; then
    primo=zorarezo
    riparto "$lavoro/rz"; read -r zm zb zc < <(misura_zorarezo "$g"); wait "$sonda"
    riparto "$lavoro/rc"; read -r cm cb cc < <(misura_curl); wait "$sonda"
  else
    primo=curl
    riparto "$lavoro/rc"; read -r cm cb cc < <(misura_curl); wait "$sonda"
    riparto "$lavoro/rz"; read -r zm zb zc < <(misura_zorarezo "$g"); wait "$sonda"
  fi
  python3 - "$g" "$primo" "$(cat "$lavoro/rz")" "$(cat "$lavoro/rc")" "$zm" "$zb" "$zc" "$cm" \
    "$cb" "$cc" <<'PY' | tee -a "$lavoro/righe"
import sys
g, primo, rz, rc = sys.argv[1:5]
zm, zb, zc, cm, cb, cc = map(float, sys.argv[5:])
print(f"{g:<6} {primo:<8} {zm:10.1f} {cm:10.1f} {zm/cm:7.3f} {zc/(zb/1e9):12.3f} {cc/(cb/1e9):12.3f}"
      f"  {rz or '?':>7} {rc or '?':>7}")
PY
done
read -r occupata1 totale1 < <(tempo_macchina)

python3 - "$lavoro/righe" "$occupata0" "$totale0" "$occupata1" "$totale1" "$(nproc)" \
  "$(( $(date +%s) - inizio ))" <<'PY'
import statistics, sys
righe = [l.split() for l in open(sys.argv[1]) if l.strip()]
m = [statistics.median(float(r[i]) for r in righe) for i in range(2, 7)]
print(f"{'median':<15} {m[0]:10.1f} {m[1]:10.1f} {m[2]:7.3f} {m[3]:12.3f} {m[4]:12.3f}")
print(f"lowest ratio {min(float(r[4]) for r in righe):.3f}")
o0, t0, o1, t1, cores, secs = map(float, sys.argv[2:])
print(f"machine during the {secs:.0f} s: {(o1 - o0) / (t1 - t0) * cores:.2f} of {cores:.0f} cores busy"
      f" on average; load average at the end {open('/proc/loadavg').read().split()[0]}")
PY
