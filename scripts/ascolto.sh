#!/usr/bin/env bash
# Sourced by the scripts that start zorarezo-server in the background.

# Waits up to 10 s for the server's "listening" line in the log file $1.
attendi_ascolto() {
  for _ in $(seq 100); do
    grep -q '^listening ' "$1" && return 0
    sleep 0.1
  done
  return 1
}
