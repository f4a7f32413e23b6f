#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything (host tools, the
# setup program, the Windows-side tests) into build/.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" = 0 ]; then bash "$repo/scripts/install-deps.sh"; else sudo bash "$repo/scripts/install-deps.sh"; fi
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$repo/build" -j"$(nproc)"
