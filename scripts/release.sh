#!/usr/bin/env bash
# Builds what an administrator downloads (scripts/build.sh release runs it):
#   sweepkit-VERSION-windows-x64.zip, sweepkit-VERSION-windows-x86.zip   the three programs, README.txt,
#                                               LICENSE.txt and licenses/
#   sweepkit-VERSION-windows-x64.msi, sweepkit-VERSION-windows-x86.msi   the fleet packages
#   sweepkit-scan-VERSION-linux-x86_64.tar.gz   the Linux scanner (one static executable),
#                                               both service builds, manual page, README.txt,
#                                               LICENSE and licenses/
#   sweepkit-scan_VERSION_amd64.deb             the same as a Debian package
#   SHA256SUMS
# Two runs on one commit give the same bytes: the programs come from trees of their own
# (SWEEPKIT_RELEASE: no paths, no link times, libhivex linked in), every time is
# SOURCE_DATE_EPOCH (the commit's time unless set), archives are sorted with fixed owners.
# With SWEEPKIT_SIGN_PFX (a PKCS#12 file; its password in SWEEPKIT_SIGN_PASS_FILE, if it
# has one) the .exe files and the packages are Authenticode-signed (SHA-256, no time stamp).
#   release.sh [--out DIR] [--work DIR]    default build/release and build/release-work
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build/release
work=$root/build/release-work
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: release.sh [--out DIR] [--work DIR]" >&2; exit 2 ;;
  esac
done
mkdir -p "$out" "$work"
out=$(cd "$out" && pwd) work=$(cd "$work" && pwd)
here=$root/packaging/release
version=$(head -n1 VERSION)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y VERSION)
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

# --- The programs ----------------------------------------------------------------------
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
configure() { # TREE [CMAKE ARGS...]
  local tree=$1
  shift
  cmake -S . -B "$work/$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSWEEPKIT_RELEASE=ON "${launcher[@]}" "$@" >/dev/null
}
configure native
configure win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
configure win32-x86 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake"
cmake --build "$work/native" --target sweepkit-scan >/dev/null
for tree in win32 win32-x86; do
  cmake --build "$work/$tree" --target sweepkit sweepkit-scan PelmoraSvc >/dev/null
done

# --- Signing -----------------------------------------------------------------------------
sign() { # FILE: signed in place
  [ -n "${SWEEPKIT_SIGN_PFX:-}" ] || return 0
  local pass=(-pass "")
  [ -z "${SWEEPKIT_SIGN_PASS_FILE:-}" ] || pass=(-readpass "$SWEEPKIT_SIGN_PASS_FILE")
  rm -f "$1.signed"
  # -time fixes the signing time attribute; no time-stamp server is asked.
  osslsigncode sign -pkcs12 "$SWEEPKIT_SIGN_PFX" "${pass[@]}" -h sha256 -n sweepkit \
    -time "$SOURCE_DATE_EPOCH" -in "$1" -out "$1.signed" >/dev/null
  mv "$1.signed" "$1"
}
if [ -n "${SWEEPKIT_SIGN_PFX:-}" ]; then
  signed_text="The programs and the MSI packages carry an Authenticode signature; check it
    in each file's properties (Digital Signatures) before you deploy them."
else
  signed_text="These programs are not signed. To sign them, build the release with
    SWEEPKIT_SIGN_PFX=code-signing.pfx (and SWEEPKIT_SIGN_PASS_FILE=its password file)."
fi

# A file from a template: @VERSION@, @ARCH@, @SIGNED@ filled in.
fill() { # TEMPLATE OUT ARCH
  python3 - "$1" "$2" "$version" "$3" "$signed_text" <<'PY'
import sys
src, dst, version, arch, signed = sys.argv[1:6]
text = open(src, encoding="utf-8").read()
for key, value in (("@VERSION@", version), ("@ARCH@", arch), ("@SIGNED@", "  - " + signed)):
    text = text.replace(key, value)
open(dst, "w", encoding="utf-8").write(text)
PY
}
# Windows line ends and a UTF-8 byte-order mark, so that Notepad of every Windows shows the
# Chinese button names right.
for_windows() { sed -i -e 's/$/\r/' -e '1s/^/\xef\xbb\xbf/' "$1"; }
stamp() { find "$@" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }
# A GUID from a hash: its first 32 hex digits, marked as a name-based (version 5) GUID.
guid() {
  local h=${1^^}
  echo "{${h:0:8}-${h:8:4}-5${h:13:3}-$(printf %X $(((0x${h:16:1} & 3) | 8)))${h:17:3}-${h:20:12}}"
}

stage=$work/stage
rm -rf "$stage"
mkdir -p "$stage"
rm -rf "$out"
mkdir -p "$out"

# --- Windows: the zips and the MSI packages -------------------------------------------------
for arch in x64 x86; do
  tree=win32
  [ $arch = x64 ] || tree=win32-x86
  name=sweepkit-$version-windows-$arch
  dir=$stage/$name
  mkdir -p "$dir"
  for exe in sweepkit.exe sweepkit-scan.exe PelmoraSvc.exe; do
    install -m 0755 "$work/$tree/bin/$exe" "$dir/$exe"
    sign "$dir/$exe"
  done
  fill "$here/README-windows.txt" "$dir/README.txt" $arch
  for_windows "$dir/README.txt"
  bash packaging/licenses/install.sh windows "$dir"
  stamp "$dir"
  python3 "$here/make_zip.py" "$out/$name.zip" "$dir" "$SOURCE_DATE_EPOCH"

  # The package from the same (signed) programs; the cabinet takes each file's time.
  msidir=$stage/msi-$arch
  mkdir -p "$msidir"
  cp -p "$dir"/*.exe "$msidir/"
  msi=$out/$name.msi
  bash packaging/build-msi.sh $arch "$msidir" "$msi"
  # wixl's random product and package codes become ones derived from the package itself.
  zero='{00000000-0000-0000-0000-000000000000}'
  random_code=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
  python3 "$here/msi_fixed.py" "$msi" "$SOURCE_DATE_EPOCH" "$zero" "$random_code" "$zero"
  h=$(sha256sum "$msi" | cut -c1-64)
  h2=$(printf '%s package' "$h" | sha256sum | cut -c1-64)
  python3 "$here/msi_fixed.py" "$msi" "$SOURCE_DATE_EPOCH" "$(guid "$h2")" "$zero" "$(guid "$h")"
  sign "$msi"
done

# --- Linux: the tarball and the Debian package -----------------------------------------------
scanner=$work/native/bin/sweepkit-scan
# The scanner is one static executable (the package's too): it needs no C library.
if readelf -l "$scanner" | grep -q 'program interpreter'; then
  echo "release: $scanner is not a static executable" >&2
  exit 1
fi
name=sweepkit-scan-$version-linux-x86_64
dir=$stage/$name
mkdir -p "$dir/x64" "$dir/x86"
install -m 0755 "$scanner" "$dir/sweepkit-scan"
install -m 0755 "$stage/sweepkit-$version-windows-x64/PelmoraSvc.exe" "$dir/x64/PelmoraSvc.exe"
install -m 0755 "$stage/sweepkit-$version-windows-x86/PelmoraSvc.exe" "$dir/x86/PelmoraSvc.exe"
fill "$here/sweepkit-scan.1" "$dir/sweepkit-scan.1" ""
fill "$here/README-linux.txt" "$dir/README.txt" ""
# OpenSSL's licence goes with the scanner when its libcrypto is linked in.
openssl=""
! grep -q 'libcrypto' "$work/native/build.ninja" || openssl=--openssl
bash packaging/licenses/install.sh linux "$dir" $openssl
stamp "$dir"
tar_fixed() { # OUT.tar.gz FOLDER NAME
  tar -C "$2" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" --mode=u+rw,go+r,go-w -cf - "$3" | gzip -9n >"$1"
}
tar_fixed "$out/$name.tar.gz" "$stage" "$name"

deb=$stage/deb
mkdir -p "$deb/DEBIAN" "$deb/usr/bin" "$deb/usr/lib/sweepkit/x64" "$deb/usr/lib/sweepkit/x86" \
  "$deb/usr/share/man/man1" "$deb/usr/share/doc/sweepkit-scan"
install -m 0755 "$dir/sweepkit-scan" "$deb/usr/bin/sweepkit-scan"
install -m 0644 "$dir/x64/PelmoraSvc.exe" "$deb/usr/lib/sweepkit/x64/PelmoraSvc.exe"
install -m 0644 "$dir/x86/PelmoraSvc.exe" "$deb/usr/lib/sweepkit/x86/PelmoraSvc.exe"
gzip -9n <"$dir/sweepkit-scan.1" >"$deb/usr/share/man/man1/sweepkit-scan.1.gz"
install -m 0644 "$dir/README.txt" "$deb/usr/share/doc/sweepkit-scan/README.txt"
# The copyright file: the project's licence, then every licence of the tarball's licenses/.
{
  printf 'sweepkit-scan %s\n\nThe project'"'"'s own code is under the Apache License 2.0:\n\n' "$version"
  cat "$dir/LICENSE"
  for file in README.txt $(cd "$dir/licenses" && ls | grep -vx README.txt | LC_ALL=C sort); do
    printf '\n\n==> licenses/%s <==\n\n' "$file"
    cat "$dir/licenses/$file"
  done
} >"$deb/usr/share/doc/sweepkit-scan/copyright"
chmod 0644 "$deb/usr/share/doc/sweepkit-scan/copyright"
size=$(du -sk --apparent-size "$deb/usr" | cut -f1)
# Who answers for the package: packaging/release/maintainer, or SWEEPKIT_MAINTAINER.
maintainer=${SWEEPKIT_MAINTAINER:-$(head -n1 "$here/maintainer")}
cat >"$deb/DEBIAN/control" <<EOF
Package: sweepkit-scan
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $size
Section: admin
Priority: optional
Description: WannaCry scanner and offline rescue of mounted Windows disks
 Finds and removes the WannaCry ransomware on a mounted Windows disk or a share,
 cleans the disk's registry hives of what starts it, and installs the immunization
 service PelmoraSvc on the disk (both Windows builds are in /usr/lib/sweepkit).
EOF
(cd "$deb" && find usr -type f | sort | xargs md5sum) >"$deb/DEBIAN/md5sums"
chmod 0644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
stamp "$deb"
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$deb" "$out/sweepkit-scan_${version}_amd64.deb" >/dev/null

(cd "$out" && ls | grep -vx SHA256SUMS | LC_ALL=C sort | xargs sha256sum -- >SHA256SUMS)
echo "release: $out"
