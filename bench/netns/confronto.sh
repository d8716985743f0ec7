#!/usr/bin/env bash
# zorarezo against iperf3 (and ping) on a real, shaped link between network namespaces,
# each pair in the same round, the rounds interleaved; prints the medians as a table with
# the check each row must pass, and fails when one does not.
#   raw TCP, HTTP, HTTPS down and up at each shaped rate  vs  iperf3 -P 4 (-R for down)
#   UDP at -rate 50 on a 200 Mbit/s link, without and with random drops on the receiving
#   side, and at -rate 100 on a 50 Mbit/s link                vs  iperf3 -u -l 1400
#   UDP echo latency                                          vs  ping
# Needs root (namespaces); skips with status 77 where the bed cannot be made.
#
# Usage: bench/netns/confronto.sh [options] [shaped rates in Mbit/s...]   (default 50 200)
#   -t S    seconds measured per throughput run, after a 1-second warm-up   (default 10)
#   -u S    seconds per UDP run                                              (default 8)
#   -r N    rounds                                                           (default 3)
#   --ci    the small subset the test suite runs, with its tolerances
#   --client PATH --server PATH   binaries to use instead of building the release preset
#   --cadenza PATH                the UDP pace reporter (bench/cadenza.cpp), likewise
set -euo pipefail
qui=$(cd "$(dirname "$0")" && pwd)

secondi=10
secondi_udp=8
giri=3
ci=0
client_bin=""
server_bin=""
cadenza_bin=""
collegamenti=()
while [ $# -gt 0 ]; do
  case $1 in
    -t) secondi=$2; shift 2 ;;
    -u) secondi_udp=$2; shift 2 ;;
    -r) giri=$2; shift 2 ;;
    --ci) ci=1; shift ;;
    --client) client_bin=$2; shift 2 ;;
    --server) server_bin=$2; shift 2 ;;
    --cadenza) cadenza_bin=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) collegamenti+=("$1"); shift ;;
  esac
done
[ ${#collegamenti[@]} -gt 0 ] || collegamenti=(50 200)
riscaldamento=1
flussi=4
udp_link=200
udp_rate=50
goccia=2
sopra_link=50
sopra_rate=100

source "$qui/banco.sh"
banco_verifica_requisiti

# The CI subset: one round of each kind, short runs, at 200 Mbit/s, where a few seconds
# move many megabytes and the tools' start-up costs the least share of the figure. A loaded 2-core machine also delays the first
# segments of a short TCP run and the receiving process of a UDP one, so the bounds are
# wider than the benchmark's, yet still far tighter than a wrong count, a wrong unit or
# a rate that ignores the link would land. The same goes for the mean of 25 echoes, which
# one probe whose answer waits for a busy CPU moves by a millisecond, where ping's kernel
# answer does not wait; the minimum keeps the benchmark's bound.
tolleranze=()
if [ "$ci" = 1 ]; then
  secondi=3
  secondi_udp=3
  giri=1
  collegamenti=(200)
  tolleranze=(--tol-tcp 0.06 --tol-loss 0.8 --tol-latency 0.2
    --tol-latency-mean 1)
fi

banco_binari
# The pace the UDP test offers (bench/cadenza.cpp), as given, else the release preset's.
if [ -z "$cadenza_bin" ]; then
  (cd "$qui/../.." && cmake --preset release >/dev/null &&
    cmake --build --preset release --target banco_cadenza >/dev/null)
  cadenza_bin=$qui/../../build/release/bench/banco_cadenza
fi

banco_crea
banco_avvia_server "$server_bin"
indice=$banco_lavoro/indice
n=0

# Runs one measurement into its own file and indexes it as "<kind> <link> <tool>".
# A failed run leaves an empty file: its row then fails instead of vanishing.
misura() {
  local tipo=$1 link=$2 strumento=$3
  shift 3
  n=$((n + 1))
  local f=$banco_lavoro/$n.out
  "$@" >"$f" 2>"$f.err" || echo "run failed: $tipo $link $strumento: $(tail -n 3 "$f.err")" >&2
  echo "$tipo $link $strumento $f" >>"$indice"
}

zorarezo() {
  local s=$1
  shift
  banco_zorarezo "$client_bin" "$s" "$@"
}

iperf_tcp() {
  banco_iperf3 "$secondi" -O "$riscaldamento" -P "$flussi" "$@"
}

iperf_udp() {
  banco_iperf3 "$secondi_udp" -u -l 1400 "$@"
}

capacita() {
  local link=$1 t=$((secondi + riscaldamento))
  banco_modella "$link"
  misura giu "$link" iperf3 iperf_tcp -R
  misura tcp "$link" zorarezo zorarezo $t -warmup $riscaldamento -streams $flussi -mode tcp \
    -server "$(banco_url http)"
  misura su "$link" iperf3 iperf_tcp
  misura http "$link" zorarezo zorarezo $t -warmup $riscaldamento -streams $flussi -mode http \
    -server "$(banco_url http)"
  [ "$ci" = 1 ] && return 0
  misura https "$link" zorarezo zorarezo $t -warmup $riscaldamento -streams $flussi -mode http \
    -insecure -server "$(banco_url https)"
}

# One direction of a UDP case, zorarezo then iperf3; the drops, when asked, act on the
# namespace that receives in that direction.
udp_direzione() {
  local tipo=$1 link=$2 rate=$3 pct=$4 dir=$5
  local ricevente=$BANCO_NS_SERVER solo=-upload-only inverso=()
  if [ "$dir" = giu ]; then
    ricevente=$BANCO_NS_CLIENT solo=-download-only inverso=(-R)
  fi
  banco_perdita "$ricevente" "$pct"
  misura "$tipo-$dir" "$link" zorarezo zorarezo "$secondi_udp" -mode udp -rate "$rate" $solo \
    -server "$(banco_url http)"
  misura "$tipo-$dir" "$link" iperf3 iperf_udp -b "${rate}M" "${inverso[@]}"
  banco_perdita "$ricevente" 0
}

udp() {
  local tipo=$1 link=$2 rate=$3 pct=$4
  banco_modella "$link"
  udp_direzione "$tipo" "$link" "$rate" "$pct" giu
  udp_direzione "$tipo" "$link" "$rate" "$pct" su
}

# ping at the probe spacing of the UDP echo (20 ms), right before a zorarezo run on the
# same idle link.
latenza() {
  local link=$1
  banco_modella "$link"
  misura latenza "$link" ping banco_client ping -q -c 25 -i 0.02 "$BANCO_IP_SERVER"
  misura latenza "$link" zorarezo zorarezo 1 -mode udp -rate 1 -download-only \
    -server "$(banco_url http)"
}

# Every kind of run once, at each shaped rate.
giro() {
  for link in "${collegamenti[@]}"; do capacita "$link"; done
  if [ "$ci" = 1 ]; then
    udp udpperdita "$udp_link" "$udp_rate" "$goccia"
  else
    udp udp "$udp_link" "$udp_rate" 0
    udp udpperdita "$udp_link" "$udp_rate" "$goccia"
    udp udpsopra "$sopra_link" "$sopra_rate" 0
  fi
  latenza "${collegamenti[0]}"
}

# The rounds, into an emptied index, then their table; `superato` says whether every check
# passed. Called as a plain command, not in a condition, so that a failing step of the bed
# still stops the script under set -e.
giri_e_tabella() {
  local rubato_prima giro_n
  rubato_prima=$(tempo_rubato)
  : >"$indice"
  for giro_n in $(seq "$giri"); do
    echo "round $giro_n of $giri" >&2
    giro
  done
  echo "zorarezo -streams $flussi and iperf3 -P $flussi, ${secondi} s after ${riscaldamento} s" \
    "of warm-up, UDP runs of ${secondi_udp} s, medians of $giri round(s);" \
    "processor time stolen by the host meanwhile: $(awk -v a="$rubato_prima" -v b="$(tempo_rubato)" \
      'BEGIN { printf "%.1f", b - a }') s"
  superato=1
  local offerti=() chiesto su _
  while read -r chiesto su _; do
    offerti+=(--udp-offered-up "$chiesto=$su")
  done < <("$cadenza_bin" "$udp_rate" "$sopra_rate")
  python3 "$qui/tabella.py" "$indice" --udp-rate "$udp_rate" --udp-rate-over "$sopra_rate" \
    --drop "$goccia" "${offerti[@]}" "${tolleranze[@]}" || superato=0
}

# A host that takes the processors away for seconds (13 s of 44 in one run of the test
# suite) slows zorarezo and iperf3 unevenly within a 3-second run. A wrong count, unit or
# pace fails every attempt; such a host rarely spoils three in a row.
tentativi=1
[ "$ci" != 1 ] || tentativi=3
banco_tentativi "$tentativi"
