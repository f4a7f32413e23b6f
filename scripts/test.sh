#!/usr/bin/env bash
# Builds everything and runs the whole test suite: host tests natively, Windows
# programs under Wine (in a private prefix made for this run, on a virtual display).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/build.sh"
cd "$repo/build"
ctest --output-on-failure -j2 "$@"
