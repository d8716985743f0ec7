#!/usr/bin/env bash
# Latency under load against ground truth: a 50 Mbit/s link in each direction with a deep
# queue (about 500 ms at the rate), a shallow one (about 5 ms), the shallow one with 1 %
# random loss before it, and a tail-drop one (32 000 bytes sent out in 5 000-byte bursts,
# no random drop, where the probes' short answers are lost at the queue's tail far more
# often than ping's), cubic on the end hosts. The grades checked are the client's own.
# During every zorarezo -loaded run, ping -i 0.01 crosses the same bottleneck from the
# client's namespace; the table compares zorarezo's loaded median and p90 with ping's over
# the same measured seconds, checks the grades, the throughput with and without the probes,
# and the deep queue's upload against iperf3's receiver-side figure (cubic, 4 streams).
# Needs root (namespaces); skips with status 77 where the bed cannot be made.
#
# Usage: bench/netns/carico.sh [options]
#   -t S    seconds measured per direction, after the warm-up   (default 10)
#   -w S    warm-up seconds                                       (default 3)
#   -r N    rounds                                                (default 3)
#   -q LIST queues to run, comma-separated, of: profonda (deep), bassa (shallow),
#           perdente (lossy), taglio (tail-drop)                  (default all)
#   --ci    the small subset the test suite runs, with its tolerances
#   --client PATH --server PATH   binaries to use instead of building the release preset
set -euo pipefail
qui=$(cd "$(dirname "$0")" && pwd)

secondi=10
riscaldamento=3
giri=3
ci=0
client_bin=""
server_bin=""
code_scelte=profonda,bassa,perdente,taglio
while [ $# -gt 0 ]; do
  case $1 in
    -t) secondi=$2; shift 2 ;;
    -w) riscaldamento=$2; shift 2 ;;
    -r) giri=$2; shift 2 ;;
    -q) code_scelte=$2; shift 2 ;;
    --ci) ci=1; shift ;;
    --client) client_bin=$2; shift 2 ;;
    --server) server_bin=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
link=50
flussi=4
# Queue limits in bytes: 500 ms and 5 ms at the rate.
profonda=$((link * 1000000 / 8 / 2))
bassa=$((link * 1000000 / 8 / 200))
perdita=1  # percent, on the lossy shallow queue
# The tail-drop queue: a limit a little above the shallow one's, emptied in small bursts.
taglio_limite=32000
taglio_burst=5000

source "$qui/banco.sh"
banco_verifica_requisiti

# The CI subset: one round, raw TCP only, loaded runs and the iperf3 upload, shorter. The
# throughput rows without -loaded and the HTTP channel are the benchmark's.
tolleranze=()
modi=(tcp http)
if [ "$ci" = 1 ]; then
  secondi=5
  giri=1
  modi=(tcp)
  # The tail-drop queue is the HTTP probes' case, and the subset runs the raw channel only.
  code_scelte=${code_scelte/,taglio/}
  # Short runs move the upload by a little more; and on the shallow queue, where the p90
  # is about 5 ms, a probe answered by a process that waited for a busy processor moves it
  # by more than 15 % of that, where ping's kernel answer does not wait.
  tolleranze=(--tol-iperf 0.04 --floor-p90 1.5)
fi

banco_binari

banco_crea
banco_cubic
banco_avvia_server "$server_bin"
indice=$banco_lavoro/indice
: >"$indice"
n=0
t=$((secondi + riscaldamento))

zorarezo() {
  banco_zorarezo "$client_bin" "$t" -warmup "$riscaldamento" -streams "$flussi" \
    -server "$(banco_url http)" "$@"
}

# One -loaded run with ping and the router's byte counts beside it, from a moment before
# it starts to its end.
carico() {
  local coda=$1 modo=$2 f p1 p2
  n=$((n + 1))
  f=$banco_lavoro/$n
  banco_attendi_code_vuote
  ip netns exec "$BANCO_NS_ROUTER" python3 "$qui/carico.py" campiona >"$f.byte" &
  p1=$!
  # The direction's start is found in the router's counts, so they must run before the
  # client does: on a busy machine the sampler's interpreter can take over a second to
  # start, and the load's first second would then count as the idle line.
  for _ in $(seq 200); do
    [ -s "$f.byte" ] && break
    sleep 0.05
  done
  banco_client ping -D -n -i 0.01 "$BANCO_IP_SERVER" >"$f.ping" 2>&1 &
  p2=$!
  # Ended here; on any other way out, with everything else in the namespaces.
  sleep 0.5
  zorarezo -mode "$modo" -loaded >"$f" 2>"$f.err" ||
    echo "run failed: loaded $coda $modo: $(tail -n 3 "$f.err")" >&2
  kill "$p1" "$p2" 2>/dev/null || true
  wait "$p1" "$p2" 2>/dev/null || true
  echo "carico $coda $modo zorarezo $f" >>"$indice"
}

pieno() {
  local coda=$1 modo=$2 f
  n=$((n + 1))
  f=$banco_lavoro/$n
  zorarezo -mode "$modo" >"$f" 2>"$f.err" ||
    echo "run failed: plain $coda $modo: $(tail -n 3 "$f.err")" >&2
  echo "pieno $coda $modo zorarezo $f" >>"$indice"
}

iperf() {
  local coda=$1 dir=$2 f inverso=()
  [ "$dir" = giu ] && inverso=(-R)
  n=$((n + 1))
  f=$banco_lavoro/$n
  banco_iperf3 "$t" -O "$riscaldamento" -P "$flussi" -C cubic "${inverso[@]}" >"$f" 2>"$f.err" ||
    echo "run failed: iperf3 $coda $dir: $(tail -n 3 "$f.err")" >&2
  echo "iperf $coda $dir iperf3 $f" >>"$indice"
}

coda() {
  local nome=$1 limite=$2 perdita=${3:-0} burst=${4:-} modo
  [[ ",$code_scelte," == *",$nome,"* ]] || return 0
  banco_modella_coda "$link" "$limite" "$perdita" "$burst"
  iperf "$nome" su
  for modo in "${modi[@]}"; do
    carico "$nome" "$modo"
    [ "$ci" = 1 ] || pieno "$nome" "$modo"
  done
  [ "$ci" = 1 ] || iperf "$nome" giu
}

giri_e_tabella() {
  local rubato_prima giro_n
  rubato_prima=$(tempo_rubato)
  : >"$indice"
  for giro_n in $(seq "$giri"); do
    echo "round $giro_n of $giri" >&2
    coda profonda "$profonda"
    coda bassa "$bassa"
    coda perdente "$bassa" "$perdita"
    coda taglio "$taglio_limite" 0 "$taglio_burst"
  done
  echo "link $link Mbit/s each way, tbf queue $profonda bytes (deep) and $bassa (shallow," \
    "and lossy: $perdita % dropped at random before it), $taglio_limite with a" \
    "$taglio_burst-byte burst (tail-drop); queues run: $code_scelte;" \
    "cubic; zorarezo -streams $flussi and iperf3 -P $flussi, $secondi s after $riscaldamento s" \
    "of warm-up, medians of $giri round(s); processor time stolen by the host meanwhile:" \
    "$(awk -v a="$rubato_prima" -v b="$(tempo_rubato)" 'BEGIN { printf "%.1f", b - a }') s"
  superato=1
  python3 "$qui/carico.py" tabella "$indice" --link "$link" --warmup "$riscaldamento" \
    --time "$t" "${tolleranze[@]}" || superato=0
}

# As in confronto.sh: a host that takes the processors away for seconds can spoil one
# short run; a wrong figure fails every attempt.
tentativi=1
[ "$ci" != 1 ] || tentativi=2
banco_tentativi "$tentativi"
