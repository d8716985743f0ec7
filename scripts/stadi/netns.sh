#!/usr/bin/env bash
# The client and the server across a shaped link between network namespaces, against
# iperf3 and ping. Apart from the main stage so that it runs on a quiet machine, after the
# main build has made the binaries it reuses.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/dipendenze.sh
installa_mancanti iproute2 nftables iperf3 iputils-ping python3 procps

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" --target zorarezo zorarezo-server
ctest --preset ci -L netns --verbose
