#!/usr/bin/env bash
# Builds everything and runs the whole test suite, one stage after another; a failed stage
# does not stop the ones after it, and the run fails when any stage did. Installs what is
# missing first; a stage installs its own extras.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
# shellcheck disable=SC2119  # the build's own packages, no extras
installa_mancanti

falliti=()
tempi=()
stadio() {
  local inizio=$SECONDS
  echo "=== stage $1 ===" >&2
  if ! bash "scripts/stadi/$1.sh"; then
    falliti+=("$1")
  fi
  tempi+=("$1 $((SECONDS - inizio)) s")
}

stadio stile
stadio principale
stadio netns
stadio navigatore
stadio metriche
stadio sorveglianza
stadio sanitizzatori
stadio fuzz
stadio pacchetto
stadio windows

echo "=== stage times ===" >&2
printf '  %s\n' "${tempi[@]}" >&2
if [ ${#falliti[@]} -gt 0 ]; then
  echo "failed stages: ${falliti[*]}" >&2
  exit 1
fi
