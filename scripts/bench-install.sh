#!/usr/bin/env bash
# Installs and removes generated products with the real setup program under
# Wine, and sets each time against what the file system itself takes: a small
# program of ours (harness/bench_files.cpp) writes the same files (same sizes,
# same folders) and deletes them again, run the same way through the driver.
#
#   one    one small file
#   large  one file of 1 GiB, random (so the image stores it as it is)
#   mixed  93 MB in 264 files: text, binary and a quarter random
#   many   20,000 small files in 100 folders
#   huge   one file of 2 GiB, lines of text (the inflater's benchmark)
#
#   scripts/bench-install.sh [SHAPE...]      (default: one large mixed many)
#   ROUNDS=N scripts/bench-install.sh ...    (default 1: each figure from one run)
#   PROGRAM=talvorn.exe scripts/bench-install.sh ...  (another setup program)
#
# Each round runs the baseline (a read of the image, the write, a Yes/No question
# and the delete) and then, into the same folder, the setup (start-up and install)
# and the installed uninstaller (its question answered Yes).  Per shape it prints:
#   start-up  from the setup's start to its first page, against the time the
#             baseline takes to read the image once (start to end); both from the
#             disk where this machine lets the benchmark empty its file cache
#             (root), else both from the cache ("warm");
#   install   from the installing page to the setup's end, against the
#             baseline's write (start to end);
#   removal   from the uninstaller's start to the end of its last own process
#             (the self-delete batch it leaves behind not counted), against the
#             baseline's question and delete (start to end);
# and the setup's peak private memory, whether the installed files are byte for
# byte their sources, and whether the removal left anything.
#
# Needs a build (scripts/build.sh); makes a Wine prefix of its own in
# build/bench-install and a virtual display of its own.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/builder/talvorn-build
program=${PROGRAM:-$repo/build/win/setup/talvorn.exe}  # PROGRAM: another build of the setup program
driver=$repo/build/win/harness/driver/driver.exe
files_exe=$repo/build/win/bench_files.exe
run=$repo/harness/wine-run
out=$repo/build/bench-install
shapes=${*:-one large mixed many}
rounds=${ROUNDS:-1}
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

# Runs the driver with a clock; its report goes to $out/$1.log.  Fails the
# benchmark when the program does not end with exit code 0.
drive() {
  local name=$1
  shift
  WINE_TIMEOUT=3600 "$run" "$driver" --timeout 3000000 --step-timeout 3000000 --clock "$@" > "$out/$name.log" || true
  awk -F'\t' '$1 == "exit" { code = $2 } END { exit code != "0" }' "$out/$name.log" || {
    echo "bench-install: $name did not succeed; the driver's report: $out/$name.log" >&2; exit 1; }
}
# The milliseconds at which the named process of a clocked report ended.
ended() { awk -F'\t' -v n="$2" '$1 == "ended" && tolower($2) == tolower(n) { print $3 }' "$out/$1.log" | tail -1; }
# The milliseconds at which the first page was seen.
first_page() { awk -F'\t' '$1 == "page" { sub("@", "", $NF); print $NF; exit }' "$out/$1.log"; }
# The end of the last process that is not the command interpreter.
last_own() { awk -F'\t' '$1 == "ended" && tolower($2) !~ /^(cmd|conhost)\.exe$/ { if ($3 > m) m = $3 } END { print m + 0 }' "$out/$1.log"; }
seconds() { awk -v ms="$1" 'BEGIN { printf "%.2f s", ms / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }

# Empties the file cache, where this machine allows it, so that a read comes from the disk.
cold=no
if sync 2>/dev/null && echo 3 2>/dev/null > /proc/sys/vm/drop_caches; then cold=yes; fi
uncache() { [ "$cold" = no ] || { sync; echo 3 > /proc/sys/vm/drop_caches; }; }

for shape in $shapes; do
  files=$out/files/$shape
  mkdir -p "$files"
  case $shape in
    one) echo "a small file" > "$files/small.txt" ;;
    large) head -c $((1 << 30)) /dev/urandom > "$files/large.bin" ;;
    mixed) python3 "$repo/scripts/mixed-product.py" "$files" 93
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
    huge) python3 - "$files/huge.txt" <<'PY'
import sys
line = b"".join(b"line %06d of a large product file, long enough to look like text\n" % i for i in range(4096))
with open(sys.argv[1], "wb") as f:
    for _ in range((2 << 30) // len(line)):
        f.write(line)
    f.write(line[: (2 << 30) % len(line)])
PY
    ;;
    *) echo "bench-install: unknown shape $shape" >&2; exit 2 ;;
  esac
  cat > "$out/$shape.toml" <<TOML
pages = ["installing"]

[product]
name = "Bench $shape"
key = "Bench$shape"
version = "1.0"
publisher = "Bench"

[[variable]]
name = "%INSTALLPATH%"
value = "<ProgramFiles>\\\\Bench $shape"

[[files]]
source = "$files"
destination = "%INSTALLPATH%"
TOML
  /usr/bin/time -f "%e %M" -o "$out/$shape.time" \
    "$build" pack --quiet --program "$program" --manifest "$out/$shape.toml" -o "$out/$shape.exe" >/dev/null
  read -r packSeconds packKilobytes < "$out/$shape.time"
  (cd "$files" && find . -type f -printf '%s %P\n' | sort -k2) > "$out/$shape.list"
  count=$(wc -l < "$out/$shape.list")
  bytes=$(awk '{ s += $1 } END { printf "%.0f\n", s }' "$out/$shape.list")
  target="$WINEPREFIX/drive_c/Program Files/Bench $shape"
  root="C:\\Program Files\\Bench $shape"
  printf 'bench-install: %-5s %5d files, %10d bytes: pack %.0f s, %d MB; image %d bytes\n' "$shape" "$count" "$bytes" \
    "$packSeconds" "$((packKilobytes / 1024))" "$(stat -c %s "$out/$shape.exe")"
  for round in $(seq "$rounds"); do
    uncache
    drive read "$files_exe" read "$out/$shape.exe"
    drive write "$files_exe" write "$out/$shape.list" "$root"
    drive delete --answer Yes "$files_exe" delete "$out/$shape.list" "$root" --ask
    [ ! -e "$target" ] || { echo "bench-install: the baseline left $target" >&2; exit 1; }
    uncache
    drive setup --memory "$out/$shape.exe"
    same=no
    diff -rq "$files" "$target" --exclude uninstall.exe --exclude uninstall.log >/dev/null && same=yes
    drive removal --follow --answer Yes "$root\\uninstall.exe"
    # The batch that removes the uninstaller's copy runs on after it: waited for.
    for _ in $(seq 100); do [ -e "$target" ] || break; sleep 0.1; done
    gone=yes
    [ ! -e "$target" ] || gone=no
    readMs=$(ended read bench_files.exe) writeMs=$(ended write bench_files.exe)
    deleteMs=$(ended delete bench_files.exe) pageMs=$(first_page setup)
    installMs=$(( $(ended setup "$shape.exe") - pageMs )) removalMs=$(last_own removal)
    peak=$(awk -F'\t' '$1 == "memory" { print $2 }' "$out/setup.log")
    printf 'bench-install: %-5s round %d: start-up%s %s / read %s = %s; install %s / write %s = %s; removal %s / delete %s = %s; peak private %.1f MB; identical %s; removed %s\n' \
      "$shape" "$round" "$([ "$cold" = yes ] && echo " (cold)" || echo " (warm)")" "$(seconds "$pageMs")" "$(seconds "$readMs")" "$(ratio "$pageMs" "$readMs")" \
      "$(seconds "$installMs")" "$(seconds "$writeMs")" "$(ratio "$installMs" "$writeMs")" \
      "$(seconds "$removalMs")" "$(seconds "$deleteMs")" "$(ratio "$removalMs" "$deleteMs")" \
      "$(awk -v p="$peak" 'BEGIN { print p / 1048576 }')" "$same" "$gone"
    [ "$same" = yes ] && [ "$gone" = yes ] || exit 1
  done
  rm -rf "$files" "$out/$shape.exe"
done
