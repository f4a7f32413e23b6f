#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian (bookworm) machine.
# Run as root. Safe to run again: it only does what is still missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export DEBIAN_FRONTEND=noninteractive

pkgs=(cmake make g++ dpkg-dev
      g++-mingw-w64-i686 binutils-mingw-w64-i686
      wine wine32:i386 xvfb x11-apps imagemagick
      libgtest-dev googletest libtomlplusplus-dev libcli11-dev zlib1g-dev libdeflate-dev pkg-config locales python3 python3-jsonschema
      fonts-wqy-microhei clang libclang-rt-14-dev zopfli)

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

# zlib's sources come from the archive's source packages, so a deb-src entry is needed.
src_list=/etc/apt/sources.list.d/zlib-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  cat > "$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
  apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# zlib's own sources, unpacked once into .deps/zlib (kept out of git).
if [ ! -f "$here/.deps/zlib/inflate.c" ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -qq --download-only zlib >/dev/null && dpkg-source -x --skip-patches zlib_*.dsc zsrc >/dev/null 2>&1 || dpkg-source -x zlib_*.dsc zsrc >/dev/null)
  mkdir -p "$here/.deps"
  rm -rf "$here/.deps/zlib"
  mv "$tmp/zsrc" "$here/.deps/zlib"
  rm -rf "$tmp"
fi

# The tests run Windows programs as English, German, Italian and Chinese users, which
# Wine takes from the locale of its environment (Chinese texts need a font with the
# characters: fonts-wqy-microhei).
for l in en_US de_DE it_IT zh_CN; do
  locale -a 2>/dev/null | grep -qx "$l.utf8" || localedef -i "$l" -f UTF-8 "$l.UTF-8"
done

# Where this machine's kernel refuses 32-bit code, Wine's 32-bit processes run under
# QEMU's user-mode emulator, registered with the kernel (harness/emu-i386); it needs
# QEMU 10 from bookworm-backports, and wine64 for a native wineserver.  The Wine virtual
# machine (qemu-system-x86 and the tools that make its boot image) stays as the fallback
# where the emulator cannot be registered, and for measuring the two side by side
# (scripts/bench-wine.sh).
if ! "$here/harness/emu-i386" status && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  bpo=/etc/apt/sources.list.d/bookworm-backports.sources
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    cat > "$bpo" <<'BPO'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
BPO
    apt-get update -qq
  fi
  missing=()
  for p in wine64 qemu-system-x86 busybox-static cpio kmod; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  v=$("$here/harness/emu-i386" qemu) || true
  [ "${v%%.*}" -ge 10 ] 2>/dev/null || missing+=(qemu-user/bookworm-backports)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # The Wine machine's kernel and boot image are made on its first start where the
  # emulator serves; where it cannot, now.
  "$here/harness/emu-i386" on || "$here/harness/vm-assets" "$here/.deps/vm"
fi
echo "Wine route: $("$here/harness/in-wine-env" --which)"
echo "dependencies ready"
