#!/usr/bin/env bash
# Times the ways Wine can run on this machine, one after the other: for each route, making
# a fresh prefix (from a cold start: the Wine machine is booted on its route) and one run
# of the setup program that ends in a start-up error box, answered by the driver.
#   scripts/bench-wine.sh [ROUTE...]   routes: native, user, vm (default: this machine's
#                                      own route, and the Wine machine where that is another)
# Prints one line a route; nothing here fails on a slow machine.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/build.sh" >/dev/null
env=$repo/harness/in-wine-env
work=$repo/build/bench-wine
rm -rf "$work"
mkdir -p "$work"

routes=("$@")
if [ ${#routes[@]} = 0 ]; then
  own=$("$env" --which)
  routes=("${own%%:*}")
  [ "${routes[0]}" = vm ] || routes+=(vm)
fi

# An image whose last byte no longer matches its checksum.
image=$work/damaged.exe
"$repo/build/builder/talvorn-build" pack --program "$repo/build/win/setup/talvorn.exe" \
  --manifest "$repo/examples/full.toml" -o "$image" >/dev/null
size=$(stat -c %s "$image")
last=$(od -An -tu1 -j $((size - 1)) "$image" | tr -d ' ')
printf "\\$(printf %03o $(( last ^ 255 )))" | dd of="$image" bs=1 seek=$((size - 1)) conv=notrunc status=none

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:99
  [ -e /tmp/.X11-unix/X99 ] || { Xvfb :99 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!; sleep 2; }
fi

seconds() { local t0=$EPOCHREALTIME; "$@"; local rc=$?; echo "$t0 $EPOCHREALTIME" >"$work/t"; return $rc; }
elapsed() { awk '{printf "%.1f", $2 - $1}' "$work/t"; }

printf '%-8s %-12s %-20s %s\n' route prefix "start-up error run" "how"
for r in "${routes[@]}"; do
  export TALVORN_WINE_ROUTE=$r WINEPREFIX=$work/$r/prefix TALVORN_VM_DIR=$work/vm
  how=$("$env" --which 2>&1) || { printf '%-8s %s\n' "$r" "$how"; continue; }
  "$repo/harness/vm" stop
  if seconds "$repo/harness/wine-prefix" start >"$work/$r.prefix.log" 2>&1; then
    prefix="$(elapsed) s"
    if seconds "$repo/harness/wine-run" "$repo/build/win/harness/driver/driver.exe" --timeout 120000 \
        --answer OK -- "$image" >"$work/$r.run.log" 2>&1 &&
        grep -q $'^box\tError\tThe file is damaged.$' "$work/$r.run.log"; then
      run="$(elapsed) s"
    else
      run="failed (see $work/$r.run.log)"
    fi
  else
    prefix="failed (see $work/$r.prefix.log)" run=-
  fi
  "$repo/harness/wine-prefix" stop >/dev/null 2>&1 || true
  printf '%-8s %-12s %-20s %s\n' "$r" "$prefix" "$run" "${how#*: }"
done
[ -z "${xvfb:-}" ] || kill "$xvfb"
