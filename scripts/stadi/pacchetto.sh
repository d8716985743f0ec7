#!/usr/bin/env bash
# The programs as users get them: a release build installed into a temporary prefix and
# run from there, its manual pages rendered without a warning and in step with --help,
# then the Debian package built, inspected, installed with dpkg, used from /usr/bin, its
# service units verified, and purged again so the machine is left as it was found.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
source scripts/ascolto.sh
# dpkg-dev and file for CPack's dependency scan, man-db and groff-base to render the
# pages, systemd for systemd-analyze.
installa_mancanti dpkg-dev file man-db groff-base systemd

fallisci() {
  echo "pacchetto: $*" >&2
  exit 1
}

radice=()
[ "$(id -u)" -ne 0 ] && radice=(sudo)
temp=$(mktemp -d)
server=""
installato=no
pulisci() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if [ "$installato" = yes ]; then "${radice[@]}" dpkg -P zorarezo >/dev/null || true; fi
  rm -rf "$temp"
}
trap pulisci EXIT
trap "exit 1" INT TERM

# A copy installed by someone else would be replaced and then purged by this stage.
if dpkg-query -W -f='${Status}' zorarezo 2>/dev/null | grep -q 'ok installed'; then
  fallisci "the zorarezo package is already installed here; remove it (dpkg -P zorarezo) first"
fi

cmake --preset pacchetto >/dev/null
cmake --build --preset pacchetto -j "$(nproc)"

# --- installed into a temporary prefix ------------------------------------------------
prefisso=$temp/prefisso
cmake --install build/pacchetto --prefix "$prefisso" >/dev/null
for f in bin/zorarezo bin/zorarezo-server bin/zorarezo-watch share/man/man1/zorarezo.1 \
  share/man/man1/zorarezo-server.1 share/man/man1/zorarezo-watch.1 \
  lib/systemd/system/zorarezo-server.service etc/default/zorarezo-server \
  lib/systemd/system/zorarezo-watch.service etc/default/zorarezo-watch \
  share/doc/zorarezo/latenza_sotto_carico.md share/doc/zorarezo/protocollo.md \
  share/doc/zorarezo/watch.md; do
  [ -f "$prefisso/$f" ] || fallisci "cmake --install left out $f"
done
# Each unit must name its program and its options file where this prefix put them.
for servizio in "zorarezo-server|--metrics 127.0.0.1:9464 \$ZORAREZO_SERVER_ARGS" \
  "zorarezo-watch|\$ZORAREZO_WATCH_ARGS"; do
  nome=${servizio%%|*}
  unita=$prefisso/lib/systemd/system/$nome.service
  grep -qxF "ExecStart=$prefisso/bin/$nome ${servizio#*|}" "$unita" ||
    fallisci "the unit does not start $prefisso/bin/$nome: $(grep ExecStart= "$unita")"
  grep -qx "EnvironmentFile=-$prefisso/etc/default/$nome" "$unita" ||
    fallisci "the unit does not read $prefisso/etc/default/$nome"
done

versione=$("$prefisso/bin/zorarezo" -version) || fallisci "zorarezo -version failed"
[[ "$versione" =~ ^zorarezo\ ([0-9]+\.[0-9]+)\ \(linux/ ]] || fallisci "odd version line: $versione"
numero=${BASH_REMATCH[1]}

# Help: the client lists its options on standard error, the server on standard output;
# both end with status 0.
"$prefisso/bin/zorarezo" --help >"$temp/aiuto.out" 2>"$temp/aiuto.err" ||
  fallisci "zorarezo --help ended with status $?"
[ ! -s "$temp/aiuto.out" ] || fallisci "zorarezo --help wrote to standard output"
grep -q "^Usage of $prefisso/bin/zorarezo:" "$temp/aiuto.err" || fallisci "zorarezo --help: no usage"
"$prefisso/bin/zorarezo-server" --help >"$temp/aiuto-server.out" ||
  fallisci "zorarezo-server --help ended with status $?"
grep -q '^Usage: zorarezo-server' "$temp/aiuto-server.out" || fallisci "zorarezo-server --help: no usage"

# --- manual pages -----------------------------------------------------------------------
for pagina in "$prefisso"/share/man/man1/*.1; do
  avvisi=$({ MANWIDTH=80 man --warnings -l "$pagina" >/dev/null; groff -ww -z -man "$pagina"; } 2>&1)
  [ -z "$avvisi" ] || fallisci "$(basename "$pagina") renders with warnings:"$'\n'"$avvisi"
  MANWIDTH=80 man -l "$pagina" 2>/dev/null | grep -q . || fallisci "$(basename "$pagina") renders empty"
done

# Every option the programs list has its entry in their page, and every default that is a
# number is the one the page gives.
voce() {  # page, option as typed: the text of its entry (the tag after a .TP) in the page
  awk -v o="$2" '
    dentro && /^\.(TP|PP|SH)/ { exit }
    dentro { print; next }
    prima ~ /^\.TP/ && $1 ~ /^\.B[IR]?$/ { n = $2; gsub(/\\/, "", n); if (n == o) dentro = 1 }
    { prima = $0 }' "$1"
}
while read -r opzione predefinito; do
  testo=$(voce "$prefisso/share/man/man1/zorarezo.1" "-$opzione")
  [ -n "$testo" ] || fallisci "zorarezo.1 has no entry for -$opzione"
  if [[ "$predefinito" =~ ^[0-9.]+$ ]] && ! grep -Eq "default ${predefinito}[;)]" <<<"$testo"; then
    fallisci "zorarezo.1 does not give $predefinito as the default of -$opzione"
  fi
done < <(awk '/^  -/ { o = substr($1, 2) } /^    \t/ { d = ""; if (match($0, /\(default [^)]*\)$/)) d = substr($0, RSTART + 9, RLENGTH - 10); print o, d }' "$temp/aiuto.err")
while IFS=$'\t' read -r opzione predefinito; do
  testo=$(voce "$prefisso/share/man/man1/zorarezo-server.1" "--$opzione")
  [ -n "$testo" ] || fallisci "zorarezo-server.1 has no entry for --$opzione"
  if [[ "$predefinito" =~ ^[0-9.]+$ ]] && ! grep -q "^Default: $predefinito\.\$" <<<"$testo"; then
    fallisci "zorarezo-server.1 does not give $predefinito as the default of --$opzione"
  fi
done < <(sed -n 's/^  --\([a-z-]*\) .*(default: \([^)]*\))$/\1\t\2/p' "$temp/aiuto-server.out")
"$prefisso/bin/zorarezo-watch" --help >"$temp/aiuto-watch.out" ||
  fallisci "zorarezo-watch --help ended with status $?"
while read -r opzione; do
  [ -n "$(voce "$prefisso/share/man/man1/zorarezo-watch.1" "--$opzione")" ] ||
    fallisci "zorarezo-watch.1 has no entry for --$opzione"
done < <(sed -n 's/^  --\([a-z0-9-]*\) .*/\1/p' "$temp/aiuto-watch.out")

# --- the Debian package -------------------------------------------------------------------
cpack --preset pacchetto -B "$temp/deb" >"$temp/cpack.log" 2>&1 ||
  fallisci "cpack failed:"$'\n'"$(tail -20 "$temp/cpack.log")"
deb=$(ls "$temp"/deb/zorarezo_*.deb)
campo() { dpkg-deb -f "$deb" "$1"; }
[ "$(campo Package)" = zorarezo ] || fallisci "package name $(campo Package)"
[ "$(campo Version)" = "$numero" ] || fallisci "package version $(campo Version), program $numero"
for libreria in libc6 libcurl4 libssl3 libstdc++6; do
  [[ ", $(campo Depends)," == *", $libreria "* ]] || fallisci "Depends lacks $libreria: $(campo Depends)"
done
# Control members: no maintainer script, and both options files kept as conffiles.
membri=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$membri" = "conffiles control md5sums " ] || fallisci "control members: $membri"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | sort | tr '\n' ' ')" = \
  "/etc/default/zorarezo-server /etc/default/zorarezo-watch " ] ||
  fallisci "conffiles: $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)"
dpkg-deb -c "$deb" >"$temp/contenuto"
for f in usr/bin/zorarezo usr/bin/zorarezo-server usr/bin/zorarezo-watch usr/share/man/man1/zorarezo.1 \
  usr/share/man/man1/zorarezo-server.1 usr/share/man/man1/zorarezo-watch.1 \
  usr/lib/systemd/system/zorarezo-server.service etc/default/zorarezo-server \
  usr/lib/systemd/system/zorarezo-watch.service etc/default/zorarezo-watch; do
  grep -q " \./$f\$" "$temp/contenuto" || fallisci "the package lacks /$f"
done

installato=yes
"${radice[@]}" dpkg -i "$deb" >/dev/null
[ "$(command -v zorarezo)" = /usr/bin/zorarezo ] || fallisci "zorarezo is not /usr/bin/zorarezo"
[ "$(zorarezo -version)" = "$versione" ] || fallisci "installed zorarezo -version: $(zorarezo -version)"
[ "$(man -w zorarezo-server)" = /usr/share/man/man1/zorarezo-server.1 ] ||
  fallisci "man does not find the installed zorarezo-server page"

# The packaged units, with their man: documentation and /usr/bin binaries now in place.
# Both commands print their complaints without failing on some of them, so any output
# fails. A hardening directive dropped by mistake raises the exposure above the threshold.
for nome in zorarezo-server zorarezo-watch; do
  verifica=$(systemd-analyze verify "/usr/lib/systemd/system/$nome.service" 2>&1) ||
    fallisci "systemd-analyze verify $nome failed:"$'\n'"$verifica"
  [ -z "$verifica" ] || fallisci "systemd-analyze verify $nome:"$'\n'"$verifica"
  systemd-analyze security --offline=yes --threshold=20 \
    "/usr/lib/systemd/system/$nome.service" >"$temp/esposizione-$nome" 2>&1 ||
    fallisci "$nome unit exposure above the threshold:"$'\n'"$(tail -3 "$temp/esposizione-$nome")"
done

# One short run of the packaged client against the packaged server on loopback.
avviato=0
avvia_server "$temp/server.log" /usr/bin/zorarezo-server --listen 127.0.0.1 --http-port 0 \
  --raw-port 0 --name pacchetto || avviato=$?
server=$server_pid
[ "$avviato" = 0 ] || fallisci "the installed server did not start: $(cat "$temp/server.log")"
porta=$porta_http
record=$(timeout 60 zorarezo -server "http://127.0.0.1:$porta" -time 1 -warmup 0 -json) ||
  fallisci "the installed client failed against the installed server"
[[ "$record" == '{"nodo":"pacchetto",'*'"modo":"tcp",'* ]] || fallisci "record: $record"
if ! { kill "$server" && wait "$server"; }; then
  fallisci "the server did not stop cleanly on SIGTERM"
fi
server=""

"${radice[@]}" dpkg -P zorarezo >/dev/null
installato=no
if [ -e /usr/bin/zorarezo ] || [ -e /etc/default/zorarezo-server ] ||
  [ -e /etc/default/zorarezo-watch ]; then
  fallisci "dpkg -P left files behind"
fi
esposizione=$(for nome in zorarezo-server zorarezo-watch; do
  sed -n 's/.*exposure level for \(.*\)\.service: \([0-9.]*\).*/\1 \2/p' "$temp/esposizione-$nome"
done | paste -sd, -)
echo "pacchetto: $(basename "$deb") built, installed, run and purged; unit exposure $esposizione" >&2
