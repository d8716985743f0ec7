#!/usr/bin/env bash
# Installs from Debian's archive whatever the build, the tests or the demo need and the
# machine lacks. Sourced by the other scripts; safe to run again.
set -euo pipefail

ZORAREZO_PACCHETTI=(
  g++ cmake ninja-build pkg-config make
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libboost1.81-dev
  libsqlite3-dev libpq-dev tzdata
  googletest libgtest-dev libgmock-dev
  curl ca-certificates procps openssl python3
)

installa_mancanti() {
  local mancanti=()
  for p in "${ZORAREZO_PACCHETTI[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      mancanti+=("$p")
    fi
  done
  [ ${#mancanti[@]} -eq 0 ] && return 0
  echo "installing: ${mancanti[*]}" >&2
  local come=()
  [ "$(id -u)" -ne 0 ] && come=(sudo)
  "${come[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${come[@]}" apt-get install -y -qq --no-install-recommends \
    "${mancanti[@]}" >&2
}
