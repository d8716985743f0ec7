#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
installa_mancanti

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
