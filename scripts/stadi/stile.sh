#!/usr/bin/env bash
# shellcheck disable=SC2317  # the steps are functions called through passo
# The house's form, checked before anything is built: every C++ source as clang-format
# writes it, every shell script clean under shellcheck, and clang-tidy's small set of checks
# (.clang-tidy says which and why) on the C++ files that recent commits changed. Each finding
# names its file and line.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
installa_mancanti clang-format clang-tidy shellcheck git

# shellcheck source=scripts/stadi/passi.sh
source scripts/stadi/passi.sh lint

sorgenti() { git ls-files -- '*.cpp' '*.hpp'; }
copioni() {
  { git ls-files -- '*.sh'; echo .ci/run; } | sort -u
}

formato() {
  sorgenti | xargs -r clang-format --dry-run -Werror
}

conchiglia() {
  copioni | xargs -r shellcheck -x -f gcc
}

# What changed: the commits of the last half day before HEAD, which is one session's work;
# older files were checked when they changed. A file only moved has not changed; a header
# brings in the source beside it.
cambiati() {
  local quando base
  quando=$(git log -1 --format=%ct HEAD)
  base=$(git rev-list -1 --before="$((quando - 43200))" HEAD || true)
  if [ -z "$base" ]; then
    sorgenti
    return
  fi
  git diff --name-only -M --diff-filter=AM "$base" HEAD -- '*.cpp' '*.hpp' |
    sed -E 's/\.hpp$/.cpp/' | sort -u | while read -r f; do
      [ -f "$f" ] && printf '%s\n' "$f"
    done
}

ordinato() {
  local file
  # The program's sources, fuzz targets and benchmarks; the tests' own code is left to the
  # compiler's warnings, which keeps this stage within its two minutes.
  mapfile -t file < <(cambiati | grep -E '^(src|fuzz|bench)/' || true)
  if [ ${#file[@]} -eq 0 ]; then
    echo "lint: no C++ source changed" >&2
    return 0
  fi
  # Only the configure step: the compile commands are all clang-tidy needs.
  cmake --preset ci >/dev/null
  # Only what this configuration compiles (the fuzz targets need clang's own build).
  mapfile -t file < <(printf '%s\n' "${file[@]}" | while read -r f; do
    grep -qF "\"$PWD/$f\"" build/ci/compile_commands.json && printf '%s\n' "$f"
  done)
  echo "lint: clang-tidy on ${#file[@]} changed sources" >&2
  printf '%s\n' "${file[@]}" |
    xargs -r -P "$(nproc)" -n 4 clang-tidy -p build/ci --quiet --warnings-as-errors='*' 2>/dev/null
}

passo clang-format formato
passo shellcheck conchiglia
passo clang-tidy ordinato
exit $esito
