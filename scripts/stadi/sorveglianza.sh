#!/usr/bin/env bash
# The watcher: its tests with a real throwaway PostgreSQL 15 beside SQLite, then the
# program itself testing a real zorarezo-server on loopback once and reporting a server
# that is not there. Everything it starts is stopped and removed on the way out.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
installa_mancanti postgresql-15 python3

fallisci() {
  echo "sorveglianza: $*" >&2
  exit 1
}

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" --target zorarezo-server zorarezo-watch \
  sorveglianza_unita sorveglianza_misura sorveglianza_archivio
b=build/ci

temp=$(mktemp -d)
server=""
pulisci() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$temp"
  ferma_postgres
}
source scripts/stadi/postgres_usa_e_getta.sh
trap pulisci EXIT
trap "exit 1" INT TERM

for prova in sorveglianza_unita sorveglianza_misura sorveglianza_archivio; do
  timeout 300 "$b/tests/sorveglianza/$prova" --gtest_brief=1 >"$temp/$prova.log" 2>&1 ||
    fallisci "$prova failed:"$'\n'"$(tail -40 "$temp/$prova.log")"
  ! grep -q '^\[  SKIPPED' "$temp/$prova.log" ||
    fallisci "$prova skipped cases though PostgreSQL is up:"$'\n'"$(grep SKIPPED "$temp/$prova.log")"
  tail -1 "$temp/$prova.log" >&2
done

"$b/src/server/zorarezo-server" --listen 127.0.0.1 --http-port 0 --raw-port 0 --drain-time 0 \
  --name banco 2>"$temp/server.log" &
server=$!
attendi_ascolto "$temp/server.log" || fallisci "the server did not start: $(cat "$temp/server.log")"
http=$(sed -n 's/^listening http=\([0-9]*\) .*/\1/p' "$temp/server.log")

watch=("$b/src/sorveglianza/zorarezo-watch" --time 1 --warmup 0 --streams 2 --once)
timeout 60 "${watch[@]}" --server "http://127.0.0.1:$http" >"$temp/una.json" 2>"$temp/una.err" ||
  fallisci "--once against a live server failed: $(cat "$temp/una.err")"
python3 - "$temp/una.json" <<'FINE' || fallisci "unexpected record: $(cat "$temp/una.json")"
import json, sys
righe = open(sys.argv[1]).read().splitlines()
assert len(righe) == 1, righe
r = json.loads(righe[0])
assert r["nodo"] == "banco" and r["byte_scaricati"] > 0 and "latenza_carico_download_ms" in r, r
FINE

kill "$server" && wait "$server" || fallisci "the server did not stop cleanly"
server=""
stato=0
timeout 60 "${watch[@]}" --server "http://127.0.0.1:$http" >"$temp/giu.json" 2>"$temp/giu.err" ||
  stato=$?
[ "$stato" -eq 1 ] && [ ! -s "$temp/giu.json" ] && grep -q "cannot reach" "$temp/giu.err" ||
  fallisci "a server that is down gave status $stato and: $(cat "$temp/giu.err")"
echo "sorveglianza: the watcher measured a live server once and reported one that was down" >&2
