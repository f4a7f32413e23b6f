#!/usr/bin/env bash
# Builds everything, makes the example product's setup image from its manifest and
# runs it under Wine, printing what its windows show and how it ended.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/build.sh"
out=$repo/out/demo
mkdir -p "$out"
"$repo/build/builder/talvorn-build" pack --program "$repo/build/win/setup/talvorn.exe" \
  --manifest "$repo/examples/full.toml" -o "$out/setup.exe"
"$repo/build/builder/talvorn-build" inspect "$out/setup.exe"
export WINEPREFIX=$repo/build/demoprefix
[ -f "$WINEPREFIX/system.reg" ] || "$repo/harness/wine-prefix" start
# End the prefix's processes (and the Wine machine, where one is used) when done.
trap '"$repo/harness/wine-prefix" stop >/dev/null 2>&1 || true' EXIT
echo "running $out/setup.exe under Wine..."
"$repo/harness/wine-run" "$repo/build/win/harness/driver/driver.exe" --timeout 300000 "$out/setup.exe"
