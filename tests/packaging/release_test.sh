#!/usr/bin/env bash
# The release end to end: scripts/build.sh release writes exactly the bundles, packages and
# checksums an administrator downloads; the Windows zips hold the three programs, the
# README and the licences (the x86 ones load on XP SP3); the MSI packages carry codes derived
# from themselves and the commit's time; the Linux scanner of the tarball runs in a root that
# holds nothing but the tarball and a disk (no C library, no /proc) and cleans, immunizes
# and hardens the disk there; the .deb carries the licences as its copyright file and a
# maintainer, installs (dpkg -i), its manual page is found
# (man -w) and it removes cleanly; a second build of the same commit in empty folders
# gives the same bytes for every file; with a throw-away certificate every .exe and .msi
# is signed, the same bytes again, and osslsigncode verifies each. Under Wine (when the
# run's prefix is up) the release packages go through the packages' silent install test.
# Run as root (dpkg -i, chroot), by scripts/test.sh.
set -uo pipefail
# The tools' own words are read (objdump, readelf): untranslated, whatever the run's locale.
# The Wine part gets the run's locale back.
run_lc_all=${LC_ALL-}
export LC_ALL=C
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
version=$(head -n1 VERSION)
out=$root/build/release
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED [release]: $*" >&2
  failures=$((failures + 1))
}

bash scripts/build.sh release >/dev/null || { echo "FAILED [release]: the release build failed" >&2; exit 1; }

# --- The set of files and their checksums ------------------------------------------------------
expected="SHA256SUMS
sweepkit-$version-windows-x64.msi
sweepkit-$version-windows-x64.zip
sweepkit-$version-windows-x86.msi
sweepkit-$version-windows-x86.zip
sweepkit-scan-${version}-linux-x86_64.tar.gz
sweepkit-scan_${version}_amd64.deb"
[ "$(ls "$out" | LC_ALL=C sort)" = "$expected" ] || fail "build/release holds: $(ls "$out" | tr '\n' ' ')"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
[ "$(wc -l <"$out/SHA256SUMS")" = 6 ] || fail "SHA256SUMS does not cover the six files"

# --- The Windows zips ----------------------------------------------------------------------------
for arch in x64 x86; do
  zip=$out/sweepkit-$version-windows-$arch.zip
  members=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
  top=sweepkit-$version-windows-$arch
  [ "$members" = "$top/
$top/LICENSE.txt
$top/PelmoraSvc.exe
$top/README.txt
$top/licenses/GPL-3.0.txt
$top/licenses/README.txt
$top/licenses/gcc-runtime-mingw-w64.txt
$top/licenses/mingw-w64-runtime.txt
$top/sweepkit-scan.exe
$top/sweepkit.exe" ] || fail "$arch zip holds: $(echo $members)"
  mkdir -p "$work/zip-$arch"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/zip-$arch"
  want=pei-x86-64
  [ $arch = x64 ] || want=pei-i386
  for exe in sweepkit.exe sweepkit-scan.exe PelmoraSvc.exe; do
    format=$(objdump -f "$work/zip-$arch/$top/$exe" 2>/dev/null | sed -n 's/.*file format //p')
    [ "$format" = $want ] || fail "$arch zip: $exe is $format, not $want"
    # No link time in the header: the reproducible build's zero.
    stamp=$(objdump -p "$work/zip-$arch/$top/$exe" | sed -n 's/^Time\/Date[[:space:]]*//p')
    case $stamp in *1970*) ;; *) fail "$arch zip: $exe carries the link time $stamp" ;; esac
    ! grep -aq "$root" "$work/zip-$arch/$top/$exe" || fail "$arch zip: $exe holds the checkout's path"
  done
  readme=$work/zip-$arch/$top/README.txt
  [ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || fail "$arch README.txt does not have Windows line ends"
  [ "$(head -c3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$arch README.txt has no UTF-8 byte-order mark"
  for text in "MS17-010/SMBv1" "--harden" "msiexec /i sweepkit-$version-windows-$arch.msi /qn" "SHA256SUMS" \
    "not signed" "PelmoraSvc.exe -i"; do
    grep -qF -- "$text" "$readme" || fail "$arch README.txt does not mention '$text'"
  done
done

# The released x86 programs load on Windows XP SP3, as the x86 tree's are checked to.
bash tests/packaging/imports/check_imports.sh i686-w64-mingw32-objdump tests/packaging/imports/xp_imports.txt \
  "$work/zip-x86/sweepkit-$version-windows-x86"/*.exe || fail "the x86 zip's programs import what XP SP3 lacks"

# --- The MSI packages: codes of their own (not wixl's random ones, not left empty) ------------------
codes=""
for arch in x64 x86; do
  msi=$out/sweepkit-$version-windows-$arch.msi
  product=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
  package=$(msiinfo suminfo "$msi" | sed -n 's/^Revision number (UUID): //p')
  for code in "$product" "$package"; do
    [[ $code =~ ^\{[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}$ ]] ||
      fail "$arch package: '$code' is not a code derived from the package"
  done
  codes+="$product $package "
  TZ=UTC msiinfo suminfo "$msi" | grep -q "^Created: .*$(date -u -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}" '+%H:%M:%S %Y')" ||
    fail "$arch package: its creation time is not the commit's"
done
[ "$(echo $codes | tr ' ' '\n' | sort -u | wc -l)" = 4 ] || fail "the packages share codes: $codes"

# --- The Linux tarball ---------------------------------------------------------------------------
tarball=$out/sweepkit-scan-$version-linux-x86_64.tar.gz
top=sweepkit-scan-$version-linux-x86_64
listing=$(tar -tvzf "$tarball")
licences="GPL-3.0.txt LGPL-2.1.txt README.txt gcc-runtime-linux.txt gcc-runtime-mingw-w64.txt glibc.txt libhivex-source.txt libhivex.txt mingw-w64-runtime.txt"
! grep -q libcrypto "$root/build/release-work/native/build.ninja" || licences+=" openssl.txt"
licences=$(for file in $licences; do echo "$file"; done | LC_ALL=C sort)
[ "$(tar -tzf "$tarball")" = "$top/
$top/LICENSE
$top/README.txt
$top/licenses/
$(for file in $licences; do echo "$top/licenses/$file"; done)
$top/sweepkit-scan
$top/sweepkit-scan.1
$top/x64/
$top/x64/PelmoraSvc.exe
$top/x86/
$top/x86/PelmoraSvc.exe" ] || fail "the tarball holds: $(tar -tzf "$tarball" | tr '\n' ' ')"
echo "$listing" | awk '$2 != "0/0" { exit 1 }' || fail "tarball members are not owned by 0/0"
mkdir -p "$work/tar"
tar -C "$work/tar" -xzf "$tarball"
scanner=$work/tar/$top/sweepkit-scan
cmp -s "$work/tar/$top/LICENSE" LICENSE || fail "the tarball's LICENSE is not the project's"
grep -q 'Apache License' LICENSE && grep -q 'END OF TERMS AND CONDITIONS' LICENSE || fail "LICENSE is not the Apache License 2.0"
grep -q "libhivex $(dpkg-query -W -f='${source:Version}' libhivex-dev)" "$work/tar/$top/licenses/libhivex-source.txt" ||
  fail "libhivex-source.txt does not name the libhivex version linked in"
grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$work/tar/$top/licenses/LGPL-2.1.txt" || fail "the LGPL 2.1 text is missing"
# One static executable: no interpreter, no shared library, so no C library to match.
readelf -l "$scanner" | grep -q 'Requesting program interpreter' && fail "the scanner asks for a program interpreter"
readelf -d "$scanner" 2>&1 | grep -q 'There is no dynamic section' ||
  fail "the scanner links shared libraries: $(readelf -d "$scanner" | grep NEEDED | tr '\n' ' ')"
[ "$(objdump -f "$work/tar/$top/x64/PelmoraSvc.exe" | sed -n 's/.*file format //p')" = pei-x86-64 ] ||
  fail "x64/PelmoraSvc.exe is not the x64 build"
[ "$(objdump -f "$work/tar/$top/x86/PelmoraSvc.exe" | sed -n 's/.*file format //p')" = pei-i386 ] ||
  fail "x86/PelmoraSvc.exe is not the x86 build"
cmp -s "$work/tar/$top/x64/PelmoraSvc.exe" "$work/zip-x64/sweepkit-$version-windows-x64/PelmoraSvc.exe" ||
  fail "the tarball's x64 service is not the zip's"

# Every rescue feature in a root that holds nothing but the unpacked tarball and a disk: no
# C library, no gconv modules, no /proc. The disk is an x64 Windows 7 with worm start-up
# values and services, two infected files, and values named outside and inside Latin-1.
jail=$work/jail
mkdir -p "$jail"
cp -a "$work/tar/$top" "$jail/$top"
disk_tool=$root/build/native/bin/sk-make-disk
[ -x "$disk_tool" ] || cmake --build "$root/build/native" --target sk-make-disk >/dev/null ||
  fail "cannot build sk-make-disk in build/native"
"$disk_tool" "$jail/disk" || fail "sk-make-disk could not write the disk"
config=$jail/disk/Windows/System32/config
disk_state() { (cd "$jail/disk" && find . -printf '%y %m %s %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
chroot_bin=$(command -v chroot)
in_jail() { # OUT ARGS...: runs ARGS in the root (with JAIL_PATH as its PATH when set); their status is returned
  local out=$1
  shift
  PATH=${JAIL_PATH:-$PATH} "$chroot_bin" "$jail" "$@" >"$out" 2>&1
}
[ ! -e "$jail/proc/self" ] || fail "the root has a /proc"
before=$(disk_state)
in_jail "$work/dry" "/$top/sweepkit-scan" --windows-root /disk --dry-run
status=$?
[ $status = 1 ] || fail "--windows-root --dry-run in the bare root exited $status: $(cat "$work/dry")"
[ "$(grep -c 'ransom.wanacry.a	found' "$work/dry")" = 2 ] || fail "the bare root's dry run did not find both files: $(cat "$work/dry")"
in_jail "$work/dry-clean" "/$top/sweepkit-scan" --clean --immunize --harden --dry-run --windows-root /disk
status=$?
[ $status = 1 ] || fail "--clean --immunize --harden --dry-run in the bare root exited $status: $(cat "$work/dry-clean")"
for line in 'CurrentVersion\Run	AVServe	would_delete' 'Services\PelmoraSvc	would_write' 'Run	Loader	would_delete' \
  'registry C:\Program Files\sweepkit\PelmoraSvc.exe	would_copy'; do
  grep -qF -- "$line" "$work/dry-clean" || fail "the bare root's dry run does not say '$line': $(cat "$work/dry-clean")"
done
[ "$(disk_state)" = "$before" ] || fail "a dry run in the bare root changed the disk"
# A rescue system's libcrypto configuration (at the place the static libcrypto looks, and
# one that loads a provider that is not there) leaves the findings' hashes as they are.
mkdir -p "$jail/usr/lib/ssl"
printf 'config_diagnostics = 1\nopenssl_conf = init\n[init]\nproviders = providers\n[providers]\nmissing = missing\n[missing]\nactivate = 1\n' \
  >"$jail/usr/lib/ssl/openssl.cnf"
in_jail "$work/hashes" "/$top/sweepkit-scan" --json --windows-root /disk
for file in Windows/mssecsvc.exe Users/bob/AppData/Local/tasksche.exe; do
  grep -q "\"path\": \"/disk/$file\".*\"sha256\": \"$(sha256sum "$jail/disk/$file" | cut -c1-64)\"" "$work/hashes" ||
    fail "the bare root's finding of $file does not carry its SHA-256: $(grep -a finding "$work/hashes")"
done
rm -rf "$jail/usr"
# Started by name along PATH (argv[0] without a folder), as a rescue system's shell runs it:
# without /proc that is how the scanner finds x64/PelmoraSvc.exe beside itself.
JAIL_PATH=/$top in_jail "$work/clean" sweepkit-scan --clean --immunize --harden --windows-root /disk
status=$?
[ $status = 1 ] || fail "--clean --immunize --harden in the bare root exited $status (not 1, found): $(cat "$work/clean")"
grep -q 'Errors: 0' "$work/clean" || fail "the bare root's clean reports errors: $(cat "$work/clean")"
hive_values() { hivexget "$1" "$2" 2>&1 | LC_ALL=C sort; }
[ "$(hive_values "$config/SOFTWARE" '\Microsoft\Windows\CurrentVersion\Run')" = '"Café"="C:\\Program Files\\Café\\café.exe"
"QQ音乐"="C:\\Program Files\\QQ\\qq.exe"' ] ||
  fail "SOFTWARE's Run key after the clean: $(hive_values "$config/SOFTWARE" '\Microsoft\Windows\CurrentVersion\Run')"
[ -z "$(hive_values "$config/SOFTWARE" '\Wow6432Node\Microsoft\Windows\CurrentVersion\Run')" ] ||
  fail "the 32-bit Run key keeps a worm value"
[ -z "$(hive_values "$config/DEFAULT" '\Software\Microsoft\Windows\CurrentVersion\Run')" ] ||
  fail "the default user's Run key keeps a worm value"
[ "$(hive_values "$jail/disk/Users/bob/NTUSER.DAT" '\Software\Microsoft\Windows\CurrentVersion\Run')" = \
  '"说明"="C:\\Program Files\\说明\\readme.exe"' ] || fail "the profile's Run key after the clean is not its program's value alone"
printf 'cd \\ControlSet001\\Services\nls\n' >"$work/services.hivexsh"
services=$(hivexsh -f "$work/services.hivexsh" "$config/SYSTEM" 2>&1 | LC_ALL=C sort | tr '\n' ' ')
[ "$services" = "LanmanServer PelmoraSvc Spooler " ] || fail "ControlSet001\\Services after the clean: $services"
[ "$(hivexget "$config/SYSTEM" '\ControlSet001\Services\PelmoraSvc' ImagePath)" = '"C:\Program Files\sweepkit\PelmoraSvc.exe" -service' ] ||
  fail "the installed service's ImagePath: $(hivexget "$config/SYSTEM" '\ControlSet001\Services\PelmoraSvc' ImagePath 2>&1)"
[ "$(hivexget "$config/SYSTEM" '\ControlSet001\Services\PelmoraSvc' Start)" = 2 ] || fail "the installed service does not start automatically"
[ "$(hivexget "$config/SYSTEM" '\ControlSet001\Services\LanmanServer\Parameters' SMB1)" = 0 ] ||
  fail "the SMBv1 server is not turned off on the disk"
cmp -s "$jail/disk/Program Files/sweepkit/PelmoraSvc.exe" "$work/tar/$top/x64/PelmoraSvc.exe" ||
  fail "the disk's Program Files\\sweepkit\\PelmoraSvc.exe is not the bundle's x64 build"
for file in Windows/mssecsvc.exe Users/bob/AppData/Local/tasksche.exe; do
  [ -d "$jail/disk/$file" ] || fail "$file was not replaced by an empty folder"
done
# What the lookup says when nothing tells it where it lies: no /proc, a name not on PATH.
cp "$jail/$top/sweepkit-scan" "$jail/alone"
JAIL_PATH=/nowhere in_jail "$work/alone" /alone --immunize --windows-root /disk
grep -qF "no PelmoraSvc.exe for this disk's x64 Windows in /, /x64, /x86" "$work/alone" ||
  fail "a scanner without its service builds does not name the folders it looked in: $(cat "$work/alone")"
if in_jail "$work/v" "/$top/sweepkit-scan" -V; then
  [ "$(cat "$work/v")" = "sweepkit-scan $version" ] || fail "in the bare root -V printed: $(cat "$work/v")"
else
  fail "the scanner does not run in the bare root: $(cat "$work/v")"
fi
grep -q '^\.TH SWEEPKIT-SCAN 1 ' "$work/tar/$top/sweepkit-scan.1" || fail "sweepkit-scan.1 is no manual page"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/tar/$top/sweepkit-scan.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"

# dpkg ARGS..., waiting (up to ten minutes) while another installation holds dpkg's lock.
dpkg_locked() {
  local i
  for i in $(seq 120); do
    dpkg "$@" >"$work/dpkg" 2>&1 && return 0
    grep -qi 'lock' "$work/dpkg" || return 1
    sleep 5
  done
  return 1
}

# --- The Debian package --------------------------------------------------------------------------
deb=$out/sweepkit-scan_${version}_amd64.deb
depends=$(dpkg-deb -f "$deb" Depends)
# The package's scanner is the tarball's static executable: it depends on nothing.
[ -z "$depends" ] || fail "the package depends on: $depends"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is $(dpkg-deb -f "$deb" Version)"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] && [[ $maintainer != *root@localhost* ]] ||
  fail "the package's maintainer is '$maintainer'"
mkdir -p "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
copyright=$work/deb/usr/share/doc/sweepkit-scan/copyright
grep -q 'END OF TERMS AND CONDITIONS' "$copyright" || fail "the package's copyright file lacks the project's licence"
for file in $licences; do
  grep -qxF "==> licenses/$file <==" "$copyright" || fail "the package's copyright file lacks licenses/$file"
done
# One install at a time on this machine: another checkout's run of this test waits here.
exec 9>/tmp/sweepkit-release-test.lock
flock -w 900 9 || fail "another run of this test holds the package lock"
if dpkg-query -W -f='${Status}' sweepkit-scan 2>/dev/null | grep -q 'ok installed'; then
  fail "sweepkit-scan is installed already; the package's install is not tried"
elif dpkg_locked -i "$deb"; then
  page=$(man -w sweepkit-scan 2>&1)
  [ "$page" = /usr/share/man/man1/sweepkit-scan.1.gz ] || fail "man -w sweepkit-scan gives: $page"
  [ "$(/usr/bin/sweepkit-scan -V 2>&1)" = "sweepkit-scan $version" ] || fail "the installed scanner does not run"
  for arch in x64 x86; do
    cmp -s "/usr/lib/sweepkit/$arch/PelmoraSvc.exe" "$work/tar/$top/$arch/PelmoraSvc.exe" ||
      fail "/usr/lib/sweepkit/$arch/PelmoraSvc.exe is not the $arch service build"
  done
  dpkg_locked --purge sweepkit-scan || fail "dpkg --purge failed: $(cat "$work/dpkg")"
  for path in /usr/bin/sweepkit-scan /usr/lib/sweepkit /usr/share/man/man1/sweepkit-scan.1.gz; do
    [ ! -e "$path" ] || fail "$path is left after the package's removal"
  done
else
  fail "dpkg -i failed: $(cat "$work/dpkg")"
fi
exec 9>&-

# --- The same bytes from a second build, in empty folders ------------------------------------------
if bash scripts/release.sh --out "$work/again" --work "$work/again-trees" >/dev/null; then
  for file in "$out"/*; do
    cmp "$file" "$work/again/${file##*/}" || fail "${file##*/} differs between two builds of one commit"
  done
else
  fail "the second release build failed"
fi
rm -rf "$work/again-trees"

# --- Signing with a throw-away certificate -------------------------------------------------------------
unsigned=0
for arch in x64 x86; do
  for exe in "$work/zip-$arch"/*/*.exe; do
    ! osslsigncode verify -in "$exe" >/dev/null 2>&1 || unsigned=1
  done
done
[ $unsigned = 0 ] || fail "a program of the unsigned release carries a signature"
key=$work/key
mkdir -p "$key"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$key/key.pem" -out "$key/cert.pem" -days 2 \
  -subj "/CN=sweepkit release test" -addext "extendedKeyUsage=codeSigning" \
  -addext "keyUsage=digitalSignature" >/dev/null 2>&1 || fail "openssl could not make a certificate"
echo "throw-away" >"$key/pass"
openssl pkcs12 -export -inkey "$key/key.pem" -in "$key/cert.pem" -out "$key/sign.pfx" -passout "file:$key/pass" ||
  fail "openssl could not make the PKCS#12 file"
signed_ok=1
for run in 1 2; do
  SWEEPKIT_SIGN_PFX=$key/sign.pfx SWEEPKIT_SIGN_PASS_FILE=$key/pass \
    bash scripts/release.sh --out "$work/signed$run" --work "$root/build/release-work" >/dev/null ||
    { fail "the signed release build failed"; signed_ok=0; }
done
if [ $signed_ok = 1 ]; then
  for file in "$work/signed1"/*; do
    cmp -s "$file" "$work/signed2/${file##*/}" || fail "signed ${file##*/} differs between two builds"
  done
  (cd "$work/signed1" && sha256sum --quiet -c SHA256SUMS) || fail "the signed release's SHA256SUMS does not match"
  files=("$work/signed1"/*.msi)
  for arch in x64 x86; do
    mkdir -p "$work/signed-$arch"
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
      "$work/signed1/sweepkit-$version-windows-$arch.zip" "$work/signed-$arch"
    files+=("$work/signed-$arch"/*/*.exe)
    grep -q 'Authenticode signature' "$work/signed-$arch"/*/README.txt || fail "the signed $arch README does not say so"
  done
  mkdir -p "$work/signed-tar"
  tar -C "$work/signed-tar" -xzf "$work/signed1/sweepkit-scan-$version-linux-x86_64.tar.gz"
  files+=("$work/signed-tar"/*/x64/PelmoraSvc.exe "$work/signed-tar"/*/x86/PelmoraSvc.exe)
  [ ${#files[@]} = 10 ] || fail "expected 10 signed files, found ${#files[@]}"
  for file in "${files[@]}"; do
    if ! osslsigncode verify -CAfile "$key/cert.pem" -in "$file" >"$work/verify" 2>&1; then
      fail "osslsigncode verify failed on ${file#"$work"/}: $(tail -n3 "$work/verify")"
    fi
    grep -q 'Timestamp is not available' "$work/verify" || fail "${file#"$work"/} carries a time stamp"
    grep -q 'CN=sweepkit release test' "$work/verify" || fail "${file#"$work"/} is not signed by the test certificate"
  done
fi

# --- The release packages' silent install under Wine ------------------------------------------------
if [ -n "${SK_WINE:-}" ] && [ -f "$root/build/win32/bin/sk_mutex_probe.exe" ]; then
  mkdir -p "$work/msi"
  for arch in x64 x86; do
    cp "$out/sweepkit-$version-windows-$arch.msi" "$work/msi/sweepkit-$arch.msi"
  done
  for arch in x64 x86; do
    loader=$SK_WINE
    [ $arch = x64 ] || loader=${SK_WINE32:-$SK_WINE}
    said=$(LC_ALL=$run_lc_all "$loader" "$work/zip-$arch/sweepkit-$version-windows-$arch/sweepkit-scan.exe" -V 2>/dev/null | tr -d '\r')
    [ "$said" = "sweepkit-scan $version" ] || fail "the $arch zip's sweepkit-scan.exe -V printed: $said"
  done
  LC_ALL=$run_lc_all bash tests/e2e/msi/msi_test.sh "$work/msi" || fail "the release packages failed the silent install test"
else
  echo "release: the Wine environment is not up; the release packages' install under Wine is not tried"
fi

if [ $failures -gt 0 ]; then
  echo "release: $failures failure(s)" >&2
  exit 1
fi
echo "release: the six files and SHA256SUMS; zips hold the three programs, README and the licences; the tarball's static scanner cleans, immunizes and hardens a disk in a root with nothing else; the .deb installs with its manual page and is removed; two builds give the same bytes, signed too; every signature verifies"
