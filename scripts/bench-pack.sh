#!/usr/bin/env bash
# Packs a generated product with talvorn-build and prints the figures a packager
# cares about: time (median of three packs), peak memory, image size, and whether
# two packs of the same input are the same bytes.
#
#   scripts/bench-pack.sh [MEGABYTES]     (default 93: 264 files, text and binary)
#
# The tree is made from a fixed seed, so every run and every machine packs the
# same bytes.  Needs a build (scripts/build.sh) and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tool=$here/build/builder/talvorn-build
program=$here/build/win/setup/talvorn.exe
megabytes=${1:-93}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/scripts/mixed-product.py" "$work/product" "$megabytes"
cat > "$work/setup.toml" <<'TOML'
[product]
name = "Bench"
key = "Bench"

[[files]]
source = "product"
destination = "%INSTALLPATH%"
TOML
size=$(du -sb "$work/product" | cut -f1)
files=$(find "$work/product" -type f | wc -l)
times=()
for run in 1 2 3; do
  /usr/bin/time -f "%e %M" -o "$work/time" "$tool" pack --program "$program" --manifest "$work/setup.toml" \
    -o "$work/setup$run.exe" >/dev/null
  read -r seconds kilobytes < "$work/time"
  times+=("$seconds")
  peak=$kilobytes
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)
same=no
cmp -s "$work/setup1.exe" "$work/setup2.exe" && same=yes
echo "bench-pack: $files files, $size bytes: pack ${median} s (median of ${times[*]}), peak memory $((peak / 1024)) MB, image $(stat -c %s "$work/setup1.exe") bytes, two packs byte-identical: $same, $(nproc) cores"
