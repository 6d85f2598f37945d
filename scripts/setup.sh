#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: apt-get skips what is there.
#   scripts/setup.sh          everything: the Linux scanner, the Windows builds and every test
#   scripts/setup.sh --scanner only what the Linux scanner needs
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

scanner=(cmake ninja-build g++ ccache pkg-config libhivex-dev libssl-dev)
pkgs=("${scanner[@]}"
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine64 wine wine32:i386 xvfb x11-utils imagemagick fonts-wqy-zenhei
  msitools wixl libhivex-bin libwin-hivex-perl ntfs-3g
  googletest
  clang libclang-rt-14-dev clang-format
  python3 bc time locales procps
  yara
  osslsigncode openssl dpkg-dev man-db
)
[ "${1:-}" = --scanner ] && pkgs=("${scanner[@]}")

# The 32-bit Windows builds run under Wine's 32-bit side, which comes from Debian's i386 architecture.
need_update=0
for p in "${pkgs[@]}"; do
  case $p in
    *:i386)
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
        need_update=1
      fi
      ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
  $SUDO apt-get update
  [ ${#missing[@]} -eq 0 ] || $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = --scanner ] && exit 0

# Wine takes its ANSI code page from the locale: zh_CN.UTF-8 gives code page 936. It is
# registered in /etc/locale.gen, so that a later package installation, which regenerates
# the locales from that list, keeps it.
if ! grep -qE '^\s*zh_CN\.UTF-8\s+UTF-8' /etc/locale.gen 2>/dev/null; then
  echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
fi
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  $SUDO locale-gen >/dev/null
fi
