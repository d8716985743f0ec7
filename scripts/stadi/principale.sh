#!/usr/bin/env bash
# The main build with warnings as errors, and every test of the client and the server.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
