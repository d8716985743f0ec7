#!/usr/bin/env bash
# Sourced by the benchmark scripts that set parallel curl transfers beside our client's
# streams: the one place that runs them.

# Downloads the URL $1 to /dev/null with $2 curl processes at once for $3 seconds, of which
# the first $4 are warm-up, as our client's -warmup: connection, TLS handshake and the
# ramp of the transfers are left out of the count, as the client leaves them out of its
# own. Writes "<bytes> <seconds>" to the file $5: the body bytes all the transfers wrote
# out between the end of the warm-up and the end (each process's wchar: its only writes are
# the body's, to /dev/null), and how long that was. Writes the processor seconds of them
# all, warm-up included, ("user system") to the file $6.
curl_paralleli() {
  local url=$1 quanti=$2 secondi=$3 riscaldamento=$4 byte=$5 cpu=$6
  # shellcheck disable=SC2016  # expanded by the inner shell, from its arguments
  /usr/bin/time -f '%U %S' -o "$cpu" bash -c '
    url=$1 quanti=$2 secondi=$3 riscaldamento=$4
    pid=()
    for _ in $(seq "$quanti"); do
      curl -sk -o /dev/null --max-time $((secondi + 5)) "$url" &
      pid+=($!)
    done
    # "<body bytes written so far by all> <time>"; a transfer that has ended counts nothing.
    scritti() {
      local somma=0 p n
      for p in "${pid[@]}"; do
        n=$(awk "/^wchar:/ { print \$2 }" "/proc/$p/io" 2>/dev/null) || n=0
        somma=$((somma + ${n:-0}))
      done
      echo "$somma $(date +%s.%N)"
    }
    sleep "$riscaldamento"
    read -r b0 t0 < <(scritti)
    sleep $((secondi - riscaldamento))
    read -r b1 t1 < <(scritti)
    kill "${pid[@]}" 2>/dev/null
    wait
    awk -v b="$((b1 - b0))" -v t0="$t0" -v t1="$t1" "BEGIN { printf \"%.0f %.3f\n\", b, t1 - t0 }"
  ' _ "$url" "$quanti" "$secondi" "$riscaldamento" >"$byte" || true
}
