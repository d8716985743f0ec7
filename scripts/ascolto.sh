#!/usr/bin/env bash
# Sourced by every script that starts zorarezo-server in the background: the one place that
# knows how the server says it listens and on which ports.

# Waits up to 10 s for the server's "listening" line in the log file $1; with a process id
# as $2, gives up as soon as that process has ended.
attendi_ascolto() {
  local _
  for _ in $(seq 100); do
    grep -q '^listening ' "$1" 2>/dev/null && return 0
    if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then
      grep -q '^listening ' "$1" 2>/dev/null
      return
    fi
    sleep 0.1
  done
  return 1
}

# Reads the ports of the "listening" line in the log file $1 into porta_http, porta_https,
# porta_grezza and porta_metriche; a port the server does not open reads 0.
# shellcheck disable=SC2034  # the ports are for the scripts that source this file
leggi_porte() {
  local riga nome
  riga=$(grep -m1 '^listening ' "$1") || return 1
  for nome in http https raw metrics; do
    local valore
    valore=$(sed -n "s/.* $nome=\\([0-9]*\\).*/\\1/p" <<<" ${riga#listening }")
    case $nome in
      http) porta_http=${valore:-0} ;;
      https) porta_https=${valore:-0} ;;
      raw) porta_grezza=${valore:-0} ;;
      metrics) porta_metriche=${valore:-0} ;;
    esac
  done
  [ "$porta_http" != 0 ]
}

# Runs the command "$2"... (the server, or a wrapper that ends by running it) in the
# background with its standard error in the log file $1, waits for it to listen and reads
# its ports (leggi_porte). Sets server_pid even when it fails, for the caller's clean-up;
# on failure prints the log to standard error and returns 1.
avvia_server() {
  local registro=$1
  shift
  "$@" 2>"$registro" &
  server_pid=$!
  if attendi_ascolto "$registro" "$server_pid" && leggi_porte "$registro"; then
    return 0
  fi
  echo "zorarezo-server did not start:" >&2
  cat "$registro" >&2
  return 1
}
