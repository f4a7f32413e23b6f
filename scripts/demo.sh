#!/usr/bin/env bash
# Builds everything, makes the demo product's setup image from its manifest
# (examples/demo.toml) and runs it under Wine; at the end it writes the contact
# sheet of every page of the setup in each of its languages.
#
# Where Wine runs on this machine and a display is there (DISPLAY set, not in CI),
# the setup program opens on that display for you to click through; when it ends,
# Wine's list of installed programs opens, from which the product can be removed.
# Otherwise the driver plays the user on a virtual display: it goes through every
# page, installs the product, removes it again by the uninstall command its
# registration names, and keeps a screenshot of every page and box it saw.
#   DEMO_OUT   where the image, the screenshots and the contact sheet go (default: out/demo)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/build.sh"
out=${DEMO_OUT:-$repo/out/demo}
mkdir -p "$out"
build=$repo/build/builder/talvorn-build
"$build" pack --program "$repo/build/win/setup/talvorn.exe" --manifest "$repo/examples/demo.toml" \
  -o "$out/setup.exe"
"$build" inspect "$out/setup.exe"

export WINEPREFIX=$repo/build/demoprefix
run=$repo/harness/wine-run
driver=$repo/build/win/harness/driver/driver.exe
route=$("$repo/harness/in-wine-env" --which) || { echo "demo: $route" >&2; exit 1; }
echo "Wine route: $route"
# Where Wine runs on this machine (natively or through the user-mode emulator), it can
# use this machine's display; the Wine machine has a virtual display of its own.
local_wine=false
[ "${route%%:*}" = vm ] || local_wine=true

# Every page in each language, walked on a display of its own in the demo's prefix,
# into which the product is installed once more.
preview() {
  echo
  echo "every page in each language:"
  "$build" preview --program "$repo/build/win/setup/talvorn.exe" --manifest "$repo/examples/demo.toml" \
    -o "$out/preview" --prefix "$WINEPREFIX"
  echo "contact sheet: $out/preview/index.html"
}

if $local_wine && [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  echo "running $out/setup.exe on $DISPLAY..."
  WINE_TIMEOUT=86400 "$run" "$out/setup.exe"
  echo "opening the list of installed programs..."
  WINE_TIMEOUT=86400 "$run" uninstaller
  preview
  exit 0
fi

# On a virtual display: the Wine machine brings its own; here one is started, on a
# display number of its own, so that another Wine run on this machine cannot come
# between the driver and the windows it drives.
# At the end the prefix's processes are ended; a Wine machine stops by itself when idle.
cleanup() {
  "$repo/harness/in-wine-env" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -z "${xvfb:-}" ] || kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
if $local_wine; then
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
  export DISPLAY=:$n
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  [ -e "/tmp/.X11-unix/X$n" ] || { echo "demo: the virtual display $DISPLAY did not start" >&2; exit 1; }
fi
# A fresh prefix each time, so that the run shows a first installation.  A start that
# fails ends what it started and removes what it made, so it is tried once more.
echo "making a fresh Wine prefix in $WINEPREFIX..."
if ! "$repo/harness/wine-prefix" start >/dev/null 2>"$out/prefix.err"; then
  echo "demo: $(tail -n1 "$out/prefix.err"); trying once more" >&2
  if ! "$repo/harness/wine-prefix" start >/dev/null 2>"$out/prefix.err"; then
    echo "demo: the Wine prefix could not be made: $(tail -n1 "$out/prefix.err")" >&2
    exit 1
  fi
fi

# Runs the driver with these arguments, keeps its report in $out/NAME.log and
# shows what it saw.
drive() {
  local log=$out/$1.log status=0
  shift
  WINE_TIMEOUT=1200 "$run" "$driver" --timeout 900000 "$@" >"$log" || status=$?
  # A page by its title (control 1001) and caption; boxes, processes, the end.
  awk -F'\t' '
    $1 == "page" { title = 1; caption = $2; next }
    title && $1 == "control" && $3 == "1001" { print "  page     " $6 (caption == "" ? "" : "  [" caption "]"); title = 0 }
    $1 == "box" { print "  box      " $2 ": " $3 }
    $1 == "process" || $1 == "exit" || $1 == "error" { printf "  %-8s %s\n", $1, $2 }' "$log"
  if [ "$status" != 0 ]; then
    echo "the driver failed (exit code $status); its report: $log" >&2
    exit 1
  fi
}

shots=$out/screenshots
rm -rf "$shots"
mkdir -p "$shots/install" "$shots/uninstall"
echo
echo "installing: every page of the wizard; the readme and the program are left unopened"
# The installation is held at its first write until its page has been seen.
drive install --screenshots "$shots/install" --next --next --next --next --next --next \
  --hold --next --release --wait --untick 1005 --cancel -- "$out/setup.exe"

folder="$WINEPREFIX/drive_c/Program Files/Talvorn Demo"
echo
echo "installed in $folder:"
(cd "$folder" && find . -type f | sort | sed 's/^\.\//  /')
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TalvornDemo'
command=$("$run" reg query "$key" /v UninstallString | sed -n 's/^.*REG_SZ[[:space:]]*//p' | tr -d '\r')

echo
echo "removing it as the list of installed programs would: $command"
drive uninstall --screenshots "$shots/uninstall" --follow --answer Yes --command "$command"
if [ -e "$folder" ] || "$run" reg query "$key" >/dev/null 2>&1; then
  echo "the product was not removed completely" >&2
  exit 1
fi
echo
echo "removed: no installation folder and no registration are left"
echo "screenshots: $shots"
preview
