#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each briefly on a copy of its seed
# corpus; any crash, sanitizer report, leak or timeout fails the stage. The input that
# did it is kept under build/fuzz/trovati/ and its bytes are printed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
installa_mancanti clang-14 libclang-rt-14-dev

secondi=${ZORAREZO_FUZZ_SECONDI:-15}
inizio=$SECONDS
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
echo "fuzz: build took $((SECONDS - inizio)) s" >&2

lavoro=$(mktemp -d)
trap 'rm -rf "$lavoro"' EXIT
trovati=build/fuzz/trovati
mkdir -p "$trovati"
esito=0
for bersaglio in fuzz/corpus/*/; do
  nome=$(basename "$bersaglio")
  cp -r "$bersaglio" "$lavoro/$nome"
  if build/fuzz/fuzz/fuzz_"$nome" -max_total_time="$secondi" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$trovati/$nome-" "$lavoro/$nome" \
    >"$lavoro/$nome.log" 2>&1; then
    echo "fuzz: $nome $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$lavoro/$nome.log" |
      grep -o '[0-9]*$') runs" >&2
  else
    echo "fuzz: $nome FAILED" >&2
    grep -v '^#' "$lavoro/$nome.log" | tail -n 60 >&2
    for f in "$trovati/$nome"-*; do
      [ -e "$f" ] && { echo "input $f:" >&2; od -A d -t x1z "$f" | head -n 40 >&2; }
    done
    esito=1
  fi
done
exit $esito
