#!/usr/bin/env bash
# The main build with warnings as errors, and every test of the client and the server
# but the network-namespace bed, which has a stage of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)" -LE netns
