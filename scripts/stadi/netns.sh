#!/usr/bin/env bash
# The client and the server across a shaped link between network namespaces, against
# iperf3 and ping, and the docs' runnable examples each in a namespace of its own. Apart from
# the main stage so that it runs on a quiet machine, after the main build has made the
# binaries it reuses.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
installa_mancanti iproute2 nftables iperf3 iputils-ping python3 procps util-linux sqlite3

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" --target zorarezo zorarezo-server zorarezo-watch banco_cadenza
registro=$(mktemp)
trap 'rm -f "$registro"' EXIT
ctest --preset ci -L netns --verbose | tee "$registro"
# A bed that cannot be made skips, which ctest counts as passed. A developer's machine
# without root may skip; as root it must not, or a kernel without one of the bed's parts would
# turn this stage into a silent pass.
if [ "$(id -u)" -eq 0 ] && grep -q '\*\*\*Skipped' "$registro"; then
  echo "netns stage: the bed skipped although run as root:" >&2
  grep -E '^SKIP:|\*\*\*Skipped' "$registro" >&2
  exit 1
fi
