#!/usr/bin/env bash
# Puts the project's licence and the licences of what is linked into a bundle's programs
# into a bundle's folder (scripts/release.sh, packaging/build-msi.sh):
#   install.sh windows DIR     DIR/LICENSE.txt and DIR/licenses/ (the mingw-w64 runtime)
#   install.sh linux DIR [--openssl]
#                              DIR/LICENSE and DIR/licenses/ (libhivex, the C library, the
#                              C++ runtime, and the mingw-w64 runtime of the service builds;
#                              OpenSSL's libcrypto when the scanner links it)
# Every file written takes the time of DIR, so that a bundle stamped before stays the same.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kind=$1 dir=$2
openssl=${3:-}
version=$(head -n1 "$here/../../VERSION")
mkdir -p "$dir/licenses"
fill() { # SOURCE DEST
  local hivex
  hivex=$(dpkg-query -W -f='${source:Version}' libhivex-dev 2>/dev/null || pkg-config --modversion hivex 2>/dev/null || echo unknown)
  local openssl_line=""
  if [ "$openssl" = --openssl ]; then
    openssl_line="  openssl.txt             OpenSSL's libcrypto: Apache License 2.0 (the text of LICENSE)
"
  fi
  python3 - "$1" "$2" "$version" "$hivex" "$openssl_line" <<'PY'
import sys
src, dst, version, hivex, openssl = sys.argv[1:6]
text = open(src, encoding="utf-8").read()
text = text.replace("@VERSION@", version).replace("@HIVEX_VERSION@", hivex).replace("@OPENSSL@\n", openssl)
open(dst, "w", encoding="utf-8").write(text)
PY
}
case $kind in
  windows)
    install -m 0644 "$here/../../LICENSE" "$dir/LICENSE.txt"
    fill "$here/README-windows.txt" "$dir/licenses/README.txt"
    for file in mingw-w64-runtime.txt gcc-runtime-mingw-w64.txt GPL-3.0.txt; do
      install -m 0644 "$here/$file" "$dir/licenses/$file"
    done
    ;;
  linux)
    install -m 0644 "$here/../../LICENSE" "$dir/LICENSE"
    fill "$here/README-linux.txt" "$dir/licenses/README.txt"
    fill "$here/libhivex-source.txt" "$dir/licenses/libhivex-source.txt"
    for file in libhivex.txt LGPL-2.1.txt glibc.txt gcc-runtime-linux.txt GPL-3.0.txt mingw-w64-runtime.txt \
      gcc-runtime-mingw-w64.txt; do
      install -m 0644 "$here/$file" "$dir/licenses/$file"
    done
    [ "$openssl" != --openssl ] || install -m 0644 "$here/openssl.txt" "$dir/licenses/openssl.txt"
    ;;
  *) echo "usage: install.sh windows|linux DIR [--openssl]" >&2; exit 2 ;;
esac
chmod 0755 "$dir/licenses"
find "$dir/licenses" "$dir"/LICENSE* -exec touch -h -r "$dir" {} +
