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

python3 - "$work/product" "$megabytes" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
rng = random.Random(20261213)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 11)))
         for _ in range(4000)]
count = 264
for i in range(count):
    size = total // count
    folder = os.path.join(root, f"part{i % 12:02d}", f"sub{i % 5}")
    os.makedirs(folder, exist_ok=True)
    if i % 2 == 0:
        # Text: lines of words, like sources, logs and documents.
        out, made = [], 0
        while made < size:
            line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 14))) + "\n"
            out.append(line)
            made += len(line)
        data = "".join(out).encode()[:size]
        name = f"doc{i:03d}.txt"
    else:
        # Binary: records of small numbers and tables with noise, like program
        # files and data files; a quarter of them random, like packed media.
        if i % 4 == 1:
            data = rng.randbytes(size)
        else:
            parts, made = [], 0
            while made < size:
                n = rng.randint(16, 512)
                chunk = bytes(rng.choice((0, 0, 0, 1, 2, 255, rng.randrange(256))) for _ in range(n))
                parts.append(chunk)
                made += n
            data = b"".join(parts)[:size]
        name = f"data{i:03d}.bin"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    os.utime(os.path.join(folder, name), (1700000000, 1700000000))
PY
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
