#!/usr/bin/env bash
# Builds everything and runs the whole test suite: host tests natively (and again
# built with Clang and sanitizers, and fuzzed briefly), Windows programs under Wine (in a private prefix
# made for this run, on a virtual display).
# Ends with the Wine route used and the time the build and the tests took.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
trap 'echo "test.sh: $SECONDS s in all (build and tests), Wine route $("$repo/harness/in-wine-env" --which)"' EXIT
bash "$repo/scripts/build.sh"
# The builder once more with Clang and the address and undefined-behaviour
# sanitizers, its host tests run there.
bash "$repo/scripts/sanitize.sh"
# Each fuzz target for a short while, after the inputs that once found faults.
bash "$repo/scripts/fuzz.sh" 15
cd "$repo/build"
# As many suites at once as the machine has cores; the ones that change what the
# whole prefix sees take turns (resource locks) or run alone (see the CMake files).
ctest --output-on-failure -j"$(nproc)" "$@"
