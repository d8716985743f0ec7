#!/usr/bin/env bash
# The test bed: a client and a server namespace joined through a router namespace by two
# veth pairs; tbf on the router's egress towards each side shapes both directions, nft
# drops datagrams at random where they are received. zorarezo-server and iperf3 -s live in
# the server namespace, the clients run in the other. Sourced by its three users:
# bench/netns/confronto.sh (throughput and UDP beside iperf3), bench/netns/carico.sh
# (latency under load beside ping) and bench/netns/navigatore.sh (the browser page).
#
# The shaping sits in a router, as the bottleneck of a real line does, and not on the
# sending host's own interface: there a full queue pushes back on the sending socket, so
# a UDP sender faster than the link is merely slowed down and nothing is ever lost.
#
# Only addresses from 198.18.0.0/15, the block set aside for benchmarking, are used, and
# only inside namespaces made here: nothing of the host's own network is touched.

# shellcheck source=../../scripts/ascolto.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/ascolto.sh"
# shellcheck source=../tempi.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tempi.sh"

BANCO_IP_SERVER=198.18.0.1
BANCO_IP_ROUTER_S=198.18.0.254
BANCO_IP_ROUTER_C=198.18.1.254
BANCO_IP_CLIENT=198.18.1.2
BANCO_PREFISSO=zrbanco
BANCO_PORTA_HTTP=8080
BANCO_PORTA_HTTPS=8443
BANCO_PORTA_GREZZA=8081
BANCO_PORTA_IPERF=5201
# Exit status CTest reads as "skipped".
BANCO_SALTA=77

# The PID in the names keeps parallel runs apart and lets a later run recognise the
# namespaces of one that was killed before it could clean up.
BANCO_NS_SERVER="$BANCO_PREFISSO-s-$$"
BANCO_NS_CLIENT="$BANCO_PREFISSO-c-$$"
BANCO_NS_ROUTER="$BANCO_PREFISSO-r-$$"
banco_processi=()
banco_lavoro=""
# The host's list of congestion controls a namespace may choose, when banco_cubic changed it.
banco_cc_consentiti=""

banco_salta() {
  echo "SKIP: $*" >&2
  exit "$BANCO_SALTA"
}

# Skips, rather than fails, where the bed cannot exist: not root, a tool missing, a
# kernel or container that refuses namespaces, veth or tbf.
banco_verifica_requisiti() {
  [ "$(id -u)" -eq 0 ] || banco_salta "the network-namespace bed needs root"
  local t
  for t in ip tc nft iperf3 ping python3 timeout; do
    command -v "$t" >/dev/null || banco_salta "$t is not installed"
  done
}

# Namespaces of runs that died without cleaning up: their PID no longer exists.
banco_rimuovi_orfani() {
  local ns pid
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^$BANCO_PREFISSO-[scr]-[0-9]*$"); do
    pid=${ns##*-}
    if ! kill -0 "$pid" 2>/dev/null; then
      banco_svuota_ns "$ns"
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
}

# Ends what still runs inside a namespace of ours, so that deleting it frees everything.
banco_svuota_ns() {
  local p
  for p in $(ip netns pids "$1" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
  sleep 0.2
  for p in $(ip netns pids "$1" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
}

banco_smonta() {
  local p
  for p in "${banco_processi[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${banco_processi[@]}"; do wait "$p" 2>/dev/null || true; done
  banco_processi=()
  local ns
  for ns in "$BANCO_NS_SERVER" "$BANCO_NS_CLIENT" "$BANCO_NS_ROUTER"; do
    if ip netns list 2>/dev/null | grep -q "^$ns\b"; then
      banco_svuota_ns "$ns"
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
  [ -n "$banco_lavoro" ] && rm -rf "$banco_lavoro"
  banco_lavoro=""
  if [ -n "$banco_cc_consentiti" ]; then
    sysctl -qw net.ipv4.tcp_allowed_congestion_control="$banco_cc_consentiti" || true
    banco_cc_consentiti=""
  fi
}

# Any way out tears the bed down; an interruption still ends with its own status.
banco_trappole() {
  trap banco_smonta EXIT
  trap 'banco_smonta; trap - EXIT; exit 130' INT
  trap 'banco_smonta; trap - EXIT; exit 143' TERM
}

banco_crea() {
  banco_verifica_requisiti
  banco_trappole
  banco_rimuovi_orfani
  banco_lavoro=$(mktemp -d)
  local ns
  for ns in "$BANCO_NS_SERVER" "$BANCO_NS_CLIENT" "$BANCO_NS_ROUTER"; do
    ip netns add "$ns" 2>/dev/null || banco_salta "cannot create network namespaces here"
  done
  ip link add vs netns "$BANCO_NS_SERVER" type veth peer name vs netns "$BANCO_NS_ROUTER" \
    2>/dev/null || banco_salta "cannot create a veth pair here"
  ip link add vc netns "$BANCO_NS_CLIENT" type veth peer name vc netns "$BANCO_NS_ROUTER"
  ip -n "$BANCO_NS_SERVER" addr add "$BANCO_IP_SERVER/24" dev vs
  ip -n "$BANCO_NS_ROUTER" addr add "$BANCO_IP_ROUTER_S/24" dev vs
  ip -n "$BANCO_NS_ROUTER" addr add "$BANCO_IP_ROUTER_C/24" dev vc
  ip -n "$BANCO_NS_CLIENT" addr add "$BANCO_IP_CLIENT/24" dev vc
  for ns in "$BANCO_NS_SERVER" "$BANCO_NS_CLIENT" "$BANCO_NS_ROUTER"; do
    ip -n "$ns" link set lo up
  done
  ip -n "$BANCO_NS_SERVER" link set vs up
  ip -n "$BANCO_NS_CLIENT" link set vc up
  ip -n "$BANCO_NS_ROUTER" link set vs up
  ip -n "$BANCO_NS_ROUTER" link set vc up
  ip -n "$BANCO_NS_SERVER" route add default via "$BANCO_IP_ROUTER_S"
  ip -n "$BANCO_NS_CLIENT" route add default via "$BANCO_IP_ROUTER_C"
  # /proc/sys/net shows the namespace of whoever reads it.
  ip netns exec "$BANCO_NS_ROUTER" sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'
  ip netns exec "$BANCO_NS_CLIENT" ping -c 1 -W 2 "$BANCO_IP_SERVER" >/dev/null ||
    banco_salta "the link through the router namespace does not carry traffic"
}

# tbf on the router's egress towards each side. The bucket holds about 1 ms of traffic
# (at least 32 KB, several full frames) so that the token refill never starves a sender
# between timer ticks; the queue holds about 20 ms, enough for TCP to keep the link busy
# without a bufferbloat that would make the figures depend on how long the run lasts.
banco_modella() {
  local mbit=$1 dev burst
  burst=$((mbit * 1000000 / 8 / 1000))
  [ "$burst" -lt 32768 ] && burst=32768
  for dev in vs vc; do
    tc -n "$BANCO_NS_ROUTER" qdisc replace dev "$dev" root tbf rate "${mbit}mbit" \
      burst "$burst" latency 20ms || banco_salta "tbf is not available in this kernel"
  done
}

# tbf at the rate with a queue of `limite` bytes: a deep one lets a loss-based sender build
# a standing queue of that size (bufferbloat), a shallow one keeps it short. With a third
# argument, that percentage of the packets the router forwards is dropped at random before
# they reach the queue, as on a noisy line whatever its queue holds. The drop is an nft
# rule, not netem: kernels built without netem are common in containers and small VMs,
# and the bed must not skip there. A fourth argument sets tbf's burst in bytes instead of
# a millisecond at the rate (at least 32 KiB): a small one sends the queue out in short
# bursts and so drops at its tail more often.
banco_modella_coda() {
  local mbit=$1 limite=$2 perdita=${3:-0} burst=${4:-} dev
  if [ -z "$burst" ]; then
    burst=$((mbit * 1000000 / 8 / 1000))
    [ "$burst" -lt 32768 ] && burst=32768
  fi
  for dev in vs vc; do
    tc -n "$BANCO_NS_ROUTER" qdisc replace dev "$dev" root tbf rate "${mbit}mbit" \
      burst "$burst" limit "$limite" || banco_salta "tbf is not available in this kernel"
  done
  banco_perdita_inoltro "$perdita"
}

# Waits, at most 10 s, until both of the router's queues are empty: what one run left in a
# deep queue takes half a second to drain at the rate, and the next run's idle line must
# not be measured across it.
banco_attendi_code_vuote() {
  local dev pieno
  for _ in $(seq 100); do
    pieno=0
    for dev in vs vc; do
      tc -s -n "$BANCO_NS_ROUTER" qdisc show dev "$dev" | grep -q 'backlog 0b 0p' || pieno=1
    done
    [ "$pieno" = 0 ] && return 0
    sleep 0.1
  done
  echo "the router's queues did not empty within 10 s" >&2
  return 1
}

# cubic, the usual loss-based control, on the end hosts. A namespace starts with the host's
# default, which may be one (bbr) that keeps any queue short and so hides the bloat; it may
# choose only among the host's allowed controls, to which cubic is added for the run and
# taken off again by banco_smonta.
banco_cubic() {
  local consentiti ns
  consentiti=$(sysctl -n net.ipv4.tcp_allowed_congestion_control 2>/dev/null) ||
    banco_salta "this kernel does not list its congestion controls"
  if ! tr ' ' '\n' <<<"$consentiti" | grep -qx cubic; then
    sysctl -qw net.ipv4.tcp_allowed_congestion_control="$consentiti cubic" 2>/dev/null ||
      banco_salta "cubic cannot be allowed on this host"
    banco_cc_consentiti=$consentiti
  fi
  for ns in "$BANCO_NS_SERVER" "$BANCO_NS_CLIENT"; do
    ip netns exec "$ns" sysctl -qw net.ipv4.tcp_congestion_control=cubic 2>/dev/null ||
      banco_salta "a namespace cannot choose cubic here"
  done
}

# Drops this percentage (0 removes the rule) of every packet the router forwards, in both
# directions and of every kind.
banco_perdita_inoltro() {
  banco_regola_perdita "$BANCO_NS_ROUTER" banco_coda "$1" forward ""
}

# Drops this percentage (0 removes the rule) of the full-size UDP datagrams entering a
# namespace: the data of both tools. Their TCP control connections and iperf3's small UDP
# greeting pass untouched, so that no run fails because its set-up was dropped.
banco_perdita() {
  banco_regola_perdita "$1" banco "$2" input "udp length > 1000"
}

# One nft table in namespace `ns` dropping `pct` percent at random of the packets at `hook`
# that match `filtro`; 0 takes the table away.
banco_regola_perdita() {
  local ns=$1 tabella=$2 pct=$3 hook=$4 filtro=$5 soglia
  ip netns exec "$ns" nft delete table inet "$tabella" 2>/dev/null || true
  [ "$pct" = 0 ] && return 0
  soglia=$(awk -v p="$pct" 'BEGIN { printf "%d", p * 100 + 0.5 }')
  ip netns exec "$ns" nft -f - <<EOF || banco_salta "nftables cannot load a numgen rule here"
table inet $tabella {
  chain perdita {
    type filter hook $hook priority 0; policy accept;
    $filtro numgen random mod 10000 < $soglia drop
  }
}
EOF
}

# zorarezo-server and iperf3 -s in the server namespace; waits for both to listen.
banco_avvia_server() {
  local server_bin=$1
  local avviato=0
  avvia_server "$banco_lavoro/server.log" ip netns exec "$BANCO_NS_SERVER" "$server_bin" \
    --listen "$BANCO_IP_SERVER" --http-port "$BANCO_PORTA_HTTP" \
    --https-port "$BANCO_PORTA_HTTPS" --raw-port "$BANCO_PORTA_GREZZA" --name banco || avviato=1
  banco_processi+=("$server_pid")
  [ $avviato = 0 ] || return 1
  ip netns exec "$BANCO_NS_SERVER" iperf3 -s -B "$BANCO_IP_SERVER" -p "$BANCO_PORTA_IPERF" \
    >"$banco_lavoro/iperf3.log" 2>&1 &
  banco_processi+=($!)
  for _ in $(seq 50); do
    ip netns exec "$BANCO_NS_SERVER" ss -ltn 2>/dev/null | grep -q ":$BANCO_PORTA_IPERF\b" && return 0
    sleep 0.1
  done
  echo "iperf3 -s did not start" >&2
  return 1
}

banco_client() {
  ip netns exec "$BANCO_NS_CLIENT" "$@"
}

# One zorarezo run; prints its JSON record. The bound keeps a hung run from stalling the bed.
banco_zorarezo() {
  local client_bin=$1 secondi=$2
  shift 2
  banco_client timeout $((2 * secondi + 30)) "$client_bin" -json -time "$secondi" "$@"
}

# One iperf3 client run; prints its JSON report.
banco_iperf3() {
  local secondi=$1
  shift
  banco_client timeout $((secondi + 30)) iperf3 -c "$BANCO_IP_SERVER" -p "$BANCO_PORTA_IPERF" \
    -t "$secondi" -J "$@"
}

banco_url() {
  case $1 in
    https) echo "https://$BANCO_IP_SERVER:$BANCO_PORTA_HTTPS" ;;
    *) echo "http://$BANCO_IP_SERVER:$BANCO_PORTA_HTTP" ;;
  esac
}

# The binaries to measure: client_bin and server_bin as given, else the release preset's,
# built now.
banco_binari() {
  [ -n "${client_bin:-}" ] && [ -n "${server_bin:-}" ] && return
  local radice
  radice=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  (cd "$radice" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target zorarezo zorarezo-server >/dev/null)
  client_bin=$radice/build/release/src/zorarezo/zorarezo
  server_bin=$radice/build/release/src/server/zorarezo-server
}


# The caller's giri_e_tabella, until one attempt's table passes (it sets superato=1), at
# most $1 times. A host that takes the processors away for seconds can spoil one short
# run; a wrong figure fails every attempt.
banco_tentativi() {
  local tentativi=$1 tentativo esito=1 falliti=()
  for tentativo in $(seq "$tentativi"); do
    giri_e_tabella >"$banco_lavoro/tentativo.$tentativo"
    cat "$banco_lavoro/tentativo.$tentativo"
    if [ "${superato:-0}" = 1 ]; then
      esito=0
      break
    fi
    echo "attempt $tentativo of $tentativi failed" >&2
    falliti+=("$tentativo")
  done
  # A retry may pass where a real regression failed once: every failed attempt's table is
  # shown again at the end, where a reader of the last lines sees it.
  for tentativo in "${falliti[@]}"; do
    echo
    echo "attempt $tentativo of $tentativi failed, with this table:"
    cat "$banco_lavoro/tentativo.$tentativo"
  done
  return "$esito"
}
