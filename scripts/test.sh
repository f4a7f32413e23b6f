#!/usr/bin/env bash
# Builds everything and runs the whole test suite: host tests natively, Windows
# programs under Wine (in a private prefix made for this run, on a virtual display).
# Ends with the Wine route used and the time the build and the tests took.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
trap 'echo "test.sh: $SECONDS s in all (build and tests), Wine route $("$repo/harness/in-wine-env" --which)"' EXIT
bash "$repo/scripts/build.sh"
cd "$repo/build"
ctest --output-on-failure -j2 "$@"
