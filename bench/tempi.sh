#!/usr/bin/env bash
# Sourced by the benchmark scripts: the one place that reads processor time from /proc, for
# a process, a process with its children, the whole machine, and what the host took.

# utime + stime of the process $1 so far, in clock ticks (getconf CLK_TCK a second).
tempo_processo() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# The same summed over the process $1 and its children that are still alive (nginx's
# workers under their master).
tempo_famiglia() {
  local somma=0 p
  # shellcheck disable=SC2046  # one pid a word
  for p in "$1" $(cat "/proc/$1/task/"*/children 2>/dev/null); do
    somma=$((somma + $(tempo_processo "$p")))
  done
  echo "$somma"
}

# "<busy> <total>" clock ticks of the whole machine so far: on a shared machine, how busy
# it was beside a run says how far the run's figures can be trusted.
tempo_macchina() {
  awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }' \
    /proc/stat
}

# Seconds the hypervisor ran something else instead of this machine's processors so far: on
# a virtual machine it, not the tools, decides how steady a 1 ms pace can be.
tempo_rubato() { awk '/^cpu / { printf "%.1f", $9 / 100 }' /proc/stat; }
