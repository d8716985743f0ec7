#!/usr/bin/env bash
# The watcher: its tests with a real throwaway PostgreSQL 15 beside SQLite, then the
# program itself against a real zorarezo-server on loopback: one test stored, a server and a
# fleet list of a second server watched side by side as two series, a short schedule killed
# in the middle of a test (whole rows only, a sound file), its dashboard in headless
# Chromium, and a server that is not there stored as a failure. Everything it starts is
# stopped and removed on the way out.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
installa_mancanti postgresql-15 sqlite3 prometheus curl python3 chromium chromium-driver \
  python3-selenium

fallisci() {
  echo "sorveglianza: $*" >&2
  exit 1
}

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" --target zorarezo-server zorarezo-watch \
  sorveglianza_unita sorveglianza_misura sorveglianza_archivio sorveglianza_notifiche \
  sorveglianza_http
b=build/ci

temp=$(mktemp -d)
server=""
secondo=""
ciclo=""
pulisci() {
  for p in $ciclo $server $secondo; do
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$temp"
  ferma_postgres
}
source scripts/stadi/postgres_usa_e_getta.sh
trap pulisci EXIT
trap "exit 1" INT TERM

for prova in sorveglianza_unita sorveglianza_misura sorveglianza_archivio sorveglianza_notifiche \
  sorveglianza_http; do
  timeout 300 "$b/tests/sorveglianza/$prova" --gtest_brief=1 >"$temp/$prova.log" 2>&1 ||
    fallisci "$prova failed:"$'\n'"$(tail -40 "$temp/$prova.log")"
  ! grep -q '^\[  SKIPPED' "$temp/$prova.log" ||
    fallisci "$prova skipped cases though PostgreSQL is up:"$'\n'"$(grep SKIPPED "$temp/$prova.log")"
  tail -1 "$temp/$prova.log" >&2
done

avviato=0
avvia_server "$temp/server.log" "$b/src/server/zorarezo-server" --listen 127.0.0.1 --http-port 0 \
  --raw-port 0 --drain-time 0 --name banco || avviato=$?
server=$server_pid
[ "$avviato" = 0 ] || fallisci "the server did not start: $(cat "$temp/server.log")"
http=$porta_http

watch=("$b/src/sorveglianza/zorarezo-watch" --time 1 --warmup 0 --streams 2 --name banco
  --database "$temp/una.db")
timeout 60 "${watch[@]}" --once --server "http://127.0.0.1:$http" 2>"$temp/una.err" ||
  fallisci "--once against a live server failed: $(cat "$temp/una.err")"
[ "$(sqlite3 "$temp/una.db" "SELECT tipo, nodo, byte > 0, latenza_carico_download_ms > 0 FROM risultati")" = \
  "misurato|banco|1|1" ] || fallisci "unexpected row: $(sqlite3 "$temp/una.db" "SELECT * FROM risultati")"

# A server and a fleet list (of a second server) side by side: each is a series of its own,
# stored under its own name, and each row came from the server its series points at.
avviato=0
avvia_server "$temp/secondo.log" "$b/src/server/zorarezo-server" --listen 127.0.0.1 \
  --http-port 0 --raw-port 0 --drain-time 0 --name secondo || avviato=$?
secondo=$server_pid
[ "$avviato" = 0 ] || fallisci "the second server did not start: $(cat "$temp/secondo.log")"
http2=$porta_http
printf '[{"nome": "secondo", "url": "http://127.0.0.1:%s"}]\n' "$http2" >"$temp/flotta.json"
timeout 60 "${watch[@]}" --once --server "http://127.0.0.1:$http" --servers "$temp/flotta.json" \
  --database "$temp/serie.db" 2>"$temp/serie.err" ||
  fallisci "--once with --server and --servers failed: $(cat "$temp/serie.err")"
atteso="http://127.0.0.1:$http|banco||misurato
$temp/flotta.json|secondo|http://127.0.0.1:$http2|misurato"
[ "$(sqlite3 "$temp/serie.db" "SELECT server, nodo, server_scelto, tipo FROM risultati ORDER BY id")" = "$atteso" ] ||
  fallisci "the two series are not stored apart: $(sqlite3 "$temp/serie.db" "SELECT * FROM risultati")"
if ! { kill "$secondo" && wait "$secondo"; }; then
  fallisci "the second server did not stop cleanly"
fi
secondo=""

# Access options the watcher cannot use are option errors at start, named in its own words.
for sbaglio in "--source casa|--source: not an IP address" \
  "--6 --source 127.0.0.2|not IPv6, as --6 asks" "--cacert $temp/nessuno.pem|--cacert: cannot open the file"; do
  read -r -a argomenti <<<"${sbaglio%%|*}"
  stato=0
  "${watch[@]}" --once --server "http://127.0.0.1:$http" "${argomenti[@]}" 2>"$temp/accesso.err" ||
    stato=$?
  if [ "$stato" != 2 ] || ! grep -qF -- "${sbaglio#*|}" "$temp/accesso.err"; then
    fallisci "${sbaglio%%|*}: status $stato, $(cat "$temp/accesso.err")"
  fi
done

# On a short period, killed in the middle of its second test: whole rows only, a sound file.
"${watch[@]}" --every 3s --jitter 0s --time 2 --server "http://127.0.0.1:$http" \
  --database "$temp/ciclo.db" 2>"$temp/ciclo.err" &
ciclo=$!
for _ in $(seq 200); do
  [ "$(sqlite3 "$temp/ciclo.db" "SELECT COUNT(*) FROM risultati" 2>/dev/null)" = 2 ] && break
  sleep 0.1
done
sleep 1.5
kill -KILL "$ciclo"
wait "$ciclo" 2>/dev/null || true
ciclo=""
[ "$(sqlite3 "$temp/ciclo.db" "PRAGMA integrity_check")" = ok ] || fallisci "the file is damaged"
righe=$(sqlite3 "$temp/ciclo.db" "SELECT COUNT(*) FROM risultati WHERE tipo = 'misurato' AND download_mbit IS NOT NULL AND byte > 0")
[ "$righe" -ge 2 ] || fallisci "only $righe whole rows after the kill: $(cat "$temp/ciclo.err")"

# Two probes writing to one PostgreSQL; the API of either shows both.
psql -q "$ZORAREZO_TEST_POSTGRES" -c "CREATE DATABASE watch" >/dev/null
pg_watch=${ZORAREZO_TEST_POSTGRES/\/postgres?//watch?}
timeout 60 "${watch[@]}" --once --server "http://127.0.0.1:$http" --database "$pg_watch" \
  --name remoto 2>"$temp/remoto.err" || fallisci "--once into PostgreSQL failed: $(cat "$temp/remoto.err")"
"${watch[@]}" --every 1h --server "http://127.0.0.1:$http" --database "$pg_watch" \
  --listen 127.0.0.1:0 2>"$temp/api.err" &
ciclo=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$temp/api.err" && break
  sleep 0.1
done
[ "$(head -1 "$temp/api.err" | cut -d' ' -f1-2)" = "listening on" ] ||
  fallisci "the first line does not name the address: $(cat "$temp/api.err")"
api=http://$(head -1 "$temp/api.err" | cut -d' ' -f3)
for _ in $(seq 300); do
  [ "$(curl -sf "$api/api/risultati?sonda=banco" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" = 1 ] && break
  sleep 0.1
done
curl -sf "$api/api/risultati" | python3 -c '
import json, sys
r = json.load(sys.stdin)
assert sorted(x["sonda"] for x in r) == ["banco", "remoto"], r
assert all(x["tipo"] == "misurato" and x["download_mbit"] > 0 and x["istante"].endswith("Z") for x in r), r
' || fallisci "the API does not show both probes: $(curl -s "$api/api/risultati")"
curl -sf "$api/api/risultati.csv?sonda=remoto" | head -1 | grep -q '^istante,server,sonda,tipo' ||
  fallisci "no CSV header"
[ "$(curl -sf "$api/api/risultati.csv?sonda=remoto" | wc -l)" = 2 ] || fallisci "CSV rows"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$api/api/risultati?da=ieri")" = 400 ] ||
  fallisci "a bad bound is not refused"
# HEAD answers with GET's length and no body: a client that trusts the length must not
# read the next answer's bytes as this one's body, nor wait for bytes that never come.
testa=$(curl -sfI --max-time 10 "$api/api/risultati" | tr -d '\r') || fallisci "HEAD failed"
lunghezza=$(printf '%s\n' "$testa" | sed -n 's/^[Cc]ontent-[Ll]ength: //p')
[ "$lunghezza" = "$(curl -sf "$api/api/risultati" | wc -c)" ] ||
  fallisci "HEAD's length differs from GET's: $testa"
[ "$(printf 'HEAD /api/risultati HTTP/1.1\r\nHost: localhost\r\n\r\n' |
  python3 -c '
import socket, sys
h, p = sys.argv[1].rsplit(":", 1)
s = socket.create_connection((h.strip("[]"), int(p)), timeout=10)
s.sendall(sys.stdin.buffer.read())
d = b""
while True:
    b = s.recv(65536)
    if not b: break
    d += b
print(len(d.split(b"\r\n\r\n", 1)[1]))' "${api#http://}")" = 0 ] || fallisci "HEAD sent a body"
curl -sf "$api/metrics" >"$temp/metriche"
promtool check metrics <"$temp/metriche" >"$temp/promtool" 2>&1 ||
  fallisci "promtool check metrics:"$'\n'"$(cat "$temp/promtool")"
grep -q '^zorarezo_watch_download_bytes_per_second{server=".*",probe="remoto"}' "$temp/metriche" ||
  fallisci "no download gauge in: $(cat "$temp/metriche")"
if ! { kill "$ciclo" && wait "$ciclo"; }; then
  fallisci "the watcher did not stop cleanly on SIGTERM"
fi
ciclo=""

# The dashboard over a file holding every kind of result: measured ones breaking a rule (an
# open incident), failures of a server that is not there (a failure incident), budget
# skips, and one result marked busy by hand, since the loopback's other traffic cannot be
# made to order. Then headless Chromium against the watcher still testing on a short period.
regole=("download_mbit<1000000" "latenza_media_ms>5000")
# A port nothing listens on: bound by the kernel's choice, then let go.
giu=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cruscotto=("${watch[@]}" --database "$temp/cruscotto.db" --server "http://127.0.0.1:$http"
  --server "http://127.0.0.1:$giu" --alert "${regole[0]}" --alert "${regole[1]}"
  --alert-after 1/2 --alert-on-failure 1/1)
timeout 60 "${cruscotto[@]}" --once 2>"$temp/cruscotto-una.err" || true
timeout 60 "${cruscotto[@]}" --once --budget 0.000000001 2>>"$temp/cruscotto-una.err" || true
sqlite3 "$temp/cruscotto.db" "UPDATE risultati SET occupata = 1 WHERE id = (SELECT MIN(id) FROM risultati WHERE tipo = 'misurato')"
[ "$(sqlite3 "$temp/cruscotto.db" "SELECT COUNT(DISTINCT tipo) FROM risultati")" = 3 ] ||
  fallisci "no measured, failed and skipped results for the dashboard: $(cat "$temp/cruscotto-una.err")"
"${cruscotto[@]}" --every 3s --jitter 0s --listen 127.0.0.1:0 2>"$temp/cruscotto.err" &
ciclo=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$temp/cruscotto.err" && break
  sleep 0.1
done
grep -q '^listening on ' "$temp/cruscotto.err" || fallisci "no dashboard: $(cat "$temp/cruscotto.err")"
mkdir -p build/sorveglianza
timeout 180 /usr/bin/python3 tests/sorveglianza/cruscotto.py \
  "http://$(head -1 "$temp/cruscotto.err" | cut -d' ' -f3)" build/sorveglianza "${regole[@]}" ||
  fallisci "the dashboard's checks in Chromium failed"
if ! { kill "$ciclo" && wait "$ciclo"; }; then
  fallisci "the watcher did not stop cleanly on SIGTERM"
fi
ciclo=""

if ! { kill "$server" && wait "$server"; }; then
  fallisci "the server did not stop cleanly"
fi
server=""
stato=0
timeout 60 "${watch[@]}" --once --server "http://127.0.0.1:$http" 2>"$temp/giu.err" || stato=$?
ultimo=$(sqlite3 "$temp/una.db" "SELECT tipo FROM risultati ORDER BY id DESC LIMIT 1" || true)
if [ "$stato" -ne 1 ] || ! grep -q "cannot reach" "$temp/giu.err" || [ "$ultimo" != fallito ]; then
  fallisci "a server that is down gave status $stato and: $(cat "$temp/giu.err")"
fi
echo "sorveglianza: the watcher stored a live server's result, kept a server and a fleet list apart, survived a kill mid-test, served two probes from one PostgreSQL through its API and metrics, passed its dashboard's checks in Chromium, and stored a down server's failure" >&2
