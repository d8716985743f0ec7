#!/usr/bin/env bash
# The metrics endpoint as an operator's Prometheus sees it: a real Prometheus on loopback
# scrapes the server every second during a known run of transfers; the figures read back
# through Prometheus' query API must match what the run did, and promtool must accept a
# scrape. Everything it starts is stopped and removed on the way out.
#
# ZORAREZO_SERVER may name a server binary already built; otherwise the ci build's is
# built and used.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
installa_mancanti prometheus curl python3

fallisci() {
  echo "metriche: $*" >&2
  exit 1
}

if [ -z "${ZORAREZO_SERVER:-}" ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j "$(nproc)" --target zorarezo-server
  ZORAREZO_SERVER=build/ci/src/server/zorarezo-server
fi

temp=$(mktemp -d)
server=""
prometheus=""
pulisci() {
  for p in $prometheus $server; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$temp"
}
trap pulisci EXIT
trap "exit 1" INT TERM

avviato=0
avvia_server "$temp/server.log" "$ZORAREZO_SERVER" --listen 127.0.0.1 --http-port 0 \
  --raw-port 0 --metrics 127.0.0.1:0 --drain-time 0 || avviato=$?
server=$server_pid
[ "$avviato" = 0 ] || fallisci "the server did not start: $(cat "$temp/server.log")"
http=$porta_http
metriche=$porta_metriche
[ "$metriche" != 0 ] || fallisci "no metrics port in: $(cat "$temp/server.log")"

# A free port for Prometheus' own web server, chosen by the kernel.
porta=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$temp/prometheus.yml" <<FINE
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: zorarezo
    static_configs:
      - targets: ['127.0.0.1:$metriche']
FINE
promtool check config "$temp/prometheus.yml" >/dev/null || fallisci "promtool rejects the config"
prometheus --config.file="$temp/prometheus.yml" --storage.tsdb.path="$temp/dati" \
  --web.listen-address="127.0.0.1:$porta" >"$temp/prometheus.log" 2>&1 &
prometheus=$!
api=http://127.0.0.1:$porta
for _ in $(seq 150); do
  curl -sf "$api/-/ready" >/dev/null && break
  sleep 0.2
done
curl -sf "$api/-/ready" >/dev/null || fallisci "Prometheus did not start: $(tail -5 "$temp/prometheus.log")"

# The known run: two sized downloads, one upload, three pings.
for _ in 1 2; do
  curl -sf -o /dev/null "http://127.0.0.1:$http/retemetro/down?bytes=3000000" || fallisci "download failed"
done
head -c 1000000 /dev/zero | curl -sf -o /dev/null --data-binary @- "http://127.0.0.1:$http/retemetro/up" ||
  fallisci "upload failed"
for _ in 1 2 3; do
  curl -sf -o /dev/null "http://127.0.0.1:$http/retemetro/ping" || fallisci "ping failed"
done

# One instant query; prints the single value, or nothing.
valore() {
  curl -sf -G "$api/api/v1/query" --data-urlencode "query=$1" |
    python3 -c 'import json,sys; r=json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if len(r)==1 else "")'
}

# The figures of the run ("pong\n" is 5 bytes), as Prometheus stored them. Scrapes come
# every second: each one is waited for, up to a bound.
attese=(
  'zorarezo_sent_bytes_total{kind="http"}=6000015'
  'zorarezo_received_bytes_total{kind="http"}=1000000'
  'sum(zorarezo_tests_finished_total{kind="http",direction="download"})=2'
  'zorarezo_tests_finished_total{kind="http",direction="upload",end="completed"}=1'
  'zorarezo_tests_finished_total{kind="http",direction="ping",end="completed"}=3'
  'zorarezo_tests_started_total{kind="http",direction="download"}=2'
  'zorarezo_test_duration_seconds_count{kind="http"}=3'
  'zorarezo_tests_in_progress=0'
  'up{job="zorarezo"}=1'
)
for atteso in "${attese[@]}"; do
  domanda=${atteso%=*}
  voluto=${atteso##*=}
  visto=""
  for _ in $(seq 100); do
    visto=$(valore "$domanda")
    [ "$visto" = "$voluto" ] && break
    sleep 0.2
  done
  [ "$visto" = "$voluto" ] || fallisci "$domanda is \"$visto\" in Prometheus, the run made it $voluto"
done

curl -sf "http://127.0.0.1:$metriche/metrics" >"$temp/scrape"
promtool check metrics <"$temp/scrape" >"$temp/promtool" 2>&1 ||
  fallisci "promtool check metrics:"$'\n'"$(cat "$temp/promtool")"

if ! { kill "$server" && wait "$server"; }; then
  fallisci "the server did not stop cleanly on SIGTERM"
fi
server=""
echo "metriche: Prometheus read back ${#attese[@]} figures matching the run; promtool accepts the scrape" >&2
