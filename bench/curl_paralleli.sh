#!/usr/bin/env bash
# Sourced by the benchmark scripts that set parallel curl transfers beside our client's
# streams: the one place that runs them.

# Downloads the URL $1 to /dev/null with $2 curl processes at once for $3 seconds; writes
# each transfer's byte count, one a line, to the file $4 and the processor seconds of them
# all ("user system") to the file $5.
curl_paralleli() {
  local url=$1 quanti=$2 secondi=$3 byte=$4 cpu=$5
  # A transfer cut by --max-time still prints its count, and ends with status 28.
  # shellcheck disable=SC2016  # expanded by the inner shell, from its arguments
  /usr/bin/time -f '%U %S' -o "$cpu" bash -c '
    for _ in $(seq "$1"); do
      curl -sk -o /dev/null --max-time "$2" -w "%{size_download}\n" "$3" &
    done
    wait' _ "$quanti" "$secondi" "$url" >"$byte" || true
}
