#!/usr/bin/env bash
# HTTP and HTTPS throughput of zorarezo-server beside nginx on loopback, measured by our
# own client against both, interleaved in one run (A B, then B A, round after round):
#
#   bench/server/https_nginx.sh [ROUNDS] [SECONDS] [STREAMS]      (defaults 3 8 4)
#
# nginx runs as bench/nginx.sh sets it up (2 workers, TLS 1.3, EC P-256, a long body of
# zeros at the download path, an upload path whose body it reads and throws away), and our
# server serves nginx's certificate. Prints, per round and as medians,
# each direction's rate, the ratio zorarezo-server / nginx and each server's CPU seconds
# per GB moved; then how busy the machine was meanwhile, since on a shared machine only
# the ratio of interleaved runs means something.
#
# ZORAREZO_BUILD=<build dir> uses binaries already built there; otherwise the release
# preset is built first. Leaves nothing running.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
source bench/nginx.sh
source bench/tempi.sh
installa_mancanti nginx python3 openssl

giri=${1:-3}
secondi=${2:-8}
flussi=${3:-4}
riscaldamento=2

if [ -n "${ZORAREZO_BUILD:-}" ]; then
  bin=$ZORAREZO_BUILD/src
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target zorarezo zorarezo-server >/dev/null
  bin=build/release/src
fi
cliente=$bin/zorarezo/zorarezo

lavoro=$(mktemp -d)
pulisci() {
  if [ -n "${nostro:-}" ]; then
    kill "$nostro" 2>/dev/null || true
    wait "$nostro" 2>/dev/null || true
  fi
  ferma_nginx
  rm -rf "$lavoro"
}
trap pulisci EXIT

avvia_nginx
nginx=$nginx_pid ngx_http=$nginx_http ngx_https=$nginx_https

avvia_server "$lavoro/server.log" "$bin/server/zorarezo-server" --listen 127.0.0.1 --http-port 0 \
  --https-port 0 --raw-port off --cert "$nginx_cert" --key "$nginx_key" \
  --name zorarezo || { nostro=$server_pid; exit 1; }
nostro=$server_pid
nostro_http=$porta_http nostro_https=$porta_https

# An upload counts only if the server reads the body. Two 64 MiB bodies on one
# connection: the second is answered on that connection only if the first was read to its
# end.
head -c 64M /dev/zero >"$lavoro/corpo"
letto() {
  local esito
  esito=$(curl -sk -o /dev/null -X POST -H 'Content-Type: application/octet-stream' \
    -T "$lavoro/corpo" "$1" --next -sk -o /dev/null -X POST \
    -H 'Content-Type: application/octet-stream' -T "$lavoro/corpo" \
    -w '%{http_code} %{num_connects} %{size_upload}' "$1")
  [ "$esito" = "200 0 67108864" ] ||
    { echo "$1 did not read an upload through (code, new connections, bytes: $esito)" >&2; exit 1; }
}
for u in "http://127.0.0.1:$ngx_http" "https://127.0.0.1:$ngx_https" \
  "http://127.0.0.1:$nostro_http" "https://127.0.0.1:$nostro_https"; do
  letto "$u/retemetro/up"
done
rm "$lavoro/corpo"

cifrario() {
  openssl s_client -connect "127.0.0.1:$1" -alpn http/1.1 </dev/null 2>/dev/null |
    sed -n 's/^New, \(.*\)$/\1/p' | head -1
}
echo "TLS: zorarezo-server $(cifrario "$nostro_https"); nginx $(cifrario "$ngx_https")"
echo "nginx $(nginx -v 2>&1 | sed 's/.*\///'), 2 workers; zorarezo-server default threads; $(nproc) cores;" \
  "client: -mode http -streams $flussi -time $((secondi + riscaldamento)) -warmup $riscaldamento"
echo

# Appends "<Mbit/s> <server cpu ticks> <bytes> <client cpu s>" for one run to $1.
misura() {
  local file=$1 pid=$2 url=$3 verso=$4 prima dopo uscita
  prima=$(tempo_famiglia "$pid")
  uscita=$(/usr/bin/time -f '%U %S' -o "$lavoro/cpu_cliente" "$cliente" -mode http -insecure \
    -json -streams "$flussi" -time $((secondi + riscaldamento)) -warmup "$riscaldamento" \
    "$verso" -server "$url")
  dopo=$(tempo_famiglia "$pid")
  python3 - "$uscita" $((dopo - prima)) "$(cat "$lavoro/cpu_cliente")" "$verso" >>"$file" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
giu = sys.argv[4] == "-download-only"
mbit = r["download_mbit"] if giu else r["upload_mbit"]
byte = r["byte_scaricati"] if giu else r["byte_inviati"]
u, s = map(float, sys.argv[3].split())
print(mbit, sys.argv[2], byte, u + s)
PY
}

read -r occupata0 totale0 < <(tempo_macchina)
inizio=$(date +%s)
nostri0=$(( $(tempo_famiglia "$nostro") + $(tempo_famiglia "$nginx") ))
: >"$lavoro/righe"
: >"$lavoro/cpu_clienti"
for g in $(seq "$giri"); do
  for schema in http https; do
    for verso in -download-only -upload-only; do
      chiave="$schema$([ "$verso" = -download-only ] && echo ↓ || echo ↑)"
      if [ "$schema" = http ]; then pn=$ngx_http; po=$nostro_http; else pn=$ngx_https; po=$nostro_https; fi
      : >"$lavoro/a" ; : >"$lavoro/b"
      # Odd rounds start with our server, even rounds with nginx.
      if [ $((g % 2)) -eq 1 ]; then
        misura "$lavoro/a" $nostro "$schema://127.0.0.1:$po" $verso
        misura "$lavoro/b" $nginx "$schema://127.0.0.1:$pn" $verso
      else
        misura "$lavoro/b" $nginx "$schema://127.0.0.1:$pn" $verso
        misura "$lavoro/a" $nostro "$schema://127.0.0.1:$po" $verso
      fi
      read -r am ac ab acc <"$lavoro/a"
      read -r bm bc bb bcc <"$lavoro/b"
      echo "$acc $bcc" >>"$lavoro/cpu_clienti"
      tick=$(getconf CLK_TCK)
      python3 - "$g" "$chiave" "$am" "$ac" "$ab" "$bm" "$bc" "$bb" "$tick" <<'PY' | tee -a "$lavoro/righe"
import sys
g, k = sys.argv[1:3]
am, ac, ab, bm, bc, bb, tick = map(float, sys.argv[3:])
# Server CPU seconds per GB, counted over the whole run (warm-up included) as the bytes are.
print(f"{g:<6} {k:<7} {am:10.1f} {bm:10.1f} {am/bm:7.3f} {ac/tick/(ab/1e9):9.3f} {bc/tick/(bb/1e9):9.3f}")
PY
    done
  done
done
read -r occupata1 totale1 < <(tempo_macchina)
nostri1=$(( $(tempo_famiglia "$nostro") + $(tempo_famiglia "$nginx") ))

echo
echo "medians over $giri rounds (Mbit/s; ratio = zorarezo-server / nginx; server CPU s/GB):"
printf '  %-7s %10s %10s %7s %9s %9s\n' kind zorarezo nginx ratio 'cpu ours' 'cpu nginx'
python3 - "$lavoro/righe" <<'PY'
import statistics, sys
righe = [l.split() for l in open(sys.argv[1]) if l.strip()]
for k in dict.fromkeys(r[1] for r in righe):
    rr = [r for r in righe if r[1] == k]
    m = [statistics.median(float(r[i]) for r in rr) for i in range(2, 7)]
    print(f"  {k:<7} {m[0]:10.1f} {m[1]:10.1f} {m[2]:7.3f} {m[3]:9.3f} {m[4]:9.3f}")
PY

python3 - "$occupata0" "$totale0" "$occupata1" "$totale1" "$nostri0" "$nostri1" \
  "$(getconf CLK_TCK)" "$(nproc)" "$(( $(date +%s) - inizio ))" "$lavoro/cpu_clienti" <<'PY'
import sys
o0, t0, o1, t1, n0, n1, tick, cores, secs = map(float, sys.argv[1:10])
cliente = sum(sum(map(float, l.split())) for l in open(sys.argv[10]) if l.strip())
busy = (o1 - o0) / (t1 - t0) * cores
servers = (n1 - n0) / tick
altro = busy - (servers + cliente) / secs
print(f"machine during the {secs:.0f} s of runs: {busy:.2f} of {cores:.0f} cores busy on average: "
      f"servers {servers / secs:.2f}, client {cliente / secs:.2f}, other processes {max(altro, 0):.2f}; "
      f"load average at the end {open('/proc/loadavg').read().split()[0]}")
PY
