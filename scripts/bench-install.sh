#!/usr/bin/env bash
# Packs large generated products and installs them with the real setup program
# under Wine; prints, for each, the builder's peak memory and time, the image's
# size, the most private memory the setup program held (sampled by the driver, as
# Windows counts private bytes) and its time, and whether every installed file is
# byte for byte its source (compared here, outside Wine):
#   small  one small file, for comparison
#   huge   one file of 2 GiB (lines of text, so that the image stays small)
#   many   20,000 small files in 100 folders
#
#   scripts/bench-install.sh [PRODUCT...]      (default: small huge many)
#
# Needs a build (scripts/build.sh); makes a Wine prefix of its own in
# build/bench-install and a virtual display of its own.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/builder/talvorn-build
program=$repo/build/win/setup/talvorn.exe
driver=$repo/build/win/harness/driver/driver.exe
run=$repo/harness/wine-run
out=$repo/build/bench-install
products=${*:-small huge many}
rm -rf "$out"
mkdir -p "$out"
export WINEPREFIX=$out/prefix

cleanup() {
  "$repo/harness/in-wine-env" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -z "${xvfb:-}" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$out/files"
}
trap cleanup EXIT
for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
"$repo/harness/wine-prefix" start >/dev/null

for product in $products; do
  files=$out/files/$product
  mkdir -p "$files"
  case $product in
    small) echo "a small file" > "$files/small.txt" ;;
    huge) python3 - "$files/huge.txt" <<'PY'
import sys
line = b"".join(b"line %06d of a large product file, long enough to look like text\n" % i for i in range(4096))
with open(sys.argv[1], "wb") as f:
    for _ in range((2 << 30) // len(line)):
        f.write(line)
    f.write(line[: (2 << 30) % len(line)])
PY
    ;;
    many) python3 - "$files" <<'PY'
import os, sys
for i in range(20000):
    folder = os.path.join(sys.argv[1], "folder%03d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.txt" % i), "w") as f:
        f.write("file %d of many\n" % i * (1 + i % 7))
PY
    ;;
    *) echo "bench-install: unknown product $product" >&2; exit 2 ;;
  esac
  cat > "$out/$product.toml" <<TOML
pages = ["installing"]

[product]
name = "Bench $product"
key = "Bench$product"

[[variable]]
name = "%INSTALLPATH%"
value = "<ProgramFiles>\\\\Bench $product"

[[files]]
source = "$files"
destination = "%INSTALLPATH%"
TOML
  /usr/bin/time -f "%e %M" -o "$out/$product.time" \
    "$build" pack --program "$program" --manifest "$out/$product.toml" -o "$out/$product.exe" >/dev/null
  read -r packSeconds packKilobytes < "$out/$product.time"
  count=$(find "$files" -type f | wc -l)
  bytes=$(find "$files" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
  start=$(date +%s.%N)
  WINE_TIMEOUT=3600 "$run" "$driver" --timeout 3000000 --memory -- "$out/$product.exe" > "$out/$product.log" || {
    echo "bench-install: $product: the driver failed; its report: $out/$product.log" >&2; exit 1; }
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  peak=$(awk -F'\t' '$1 == "memory" { print $2 }' "$out/$product.log")
  target="$WINEPREFIX/drive_c/Program Files/Bench $product"
  same=no
  diff -rq "$files" "$target" --exclude uninstall.exe --exclude uninstall.log >/dev/null && same=yes
  printf 'bench-install: %-5s %5d files, %10d bytes: pack %.0f s, %d MB; image %d bytes; install %.0f s, peak private memory %.1f MB; installed files identical: %s\n' \
    "$product" "$count" "$bytes" "$packSeconds" "$((packKilobytes / 1024))" "$(stat -c %s "$out/$product.exe")" \
    "$seconds" "$(awk -v p="$peak" 'BEGIN { print p / 1048576 }')" "$same"
  rm -rf "$target" "$files"
done
