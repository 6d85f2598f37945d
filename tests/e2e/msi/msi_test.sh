#!/usr/bin/env bash
# The fleet packages end to end under Wine: a silent install puts the three executables in
# their folder, registers the service as "PelmoraSvc.exe -i" does, starts it (the mutex is
# held) and shows the product with its version among the installed programs; a silent
# uninstall leaves no file, no service and no product entry behind. A rebuilt package of
# the same architecture (a new product code, the same upgrade code) replaces the installed
# one instead of going beside it.
# Needs the Wine environment of the run (scripts/wine-env.sh, wine_up).
#   msi_test.sh [MSI_FOLDER]      default build/msi; the mutex probe comes from build/win32/bin
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
msidir=${1:-$root/build/msi}
probe=$root/build/win32/bin/sk_mutex_probe.exe
mutex='Global\MsWinZonesCacheCounterMutexW'
service_key='HKLM\System\CurrentControlSet\Services\PelmoraSvc'
version=$(head -n1 "$root/VERSION")
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED [$arch]: $*" >&2
  failures=$((failures + 1))
}
wine64() { "$SK_WINE" "$@" 2>/dev/null | tr -d '\r'; }
mutex_held() { "$SK_WINE" "$probe" "$mutex" >/dev/null 2>&1; }
# The service key's values, one "name type data" line each, sorted.
service_values() { wine64 reg query "$service_key" | awk 'NF >= 2 && $2 ~ /^REG_/' | sed 's/^ *//' | sort; }

check_package() {
  local arch=$1 loader=$2 folder=$3 view=$4 bindir=$5
  local msi=$msidir/sweepkit-$arch.msi
  local dir=$WINEPREFIX/drive_c/$folder/sweepkit
  local winmsi code arp seen=$failures
  [ -f "$msi" ] || { fail "no package $msi"; return; }
  winmsi=$(winepath -w "$msi" 2>/dev/null)
  code=$(msiinfo export "$msi" Property | tr -d '\r' | awk '$1 == "ProductCode" { print $2 }')
  arp="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code"
  [ -n "$code" ] || { fail "no product code in $msi"; return; }
  if wine64 reg query "$service_key" >/dev/null; then
    fail "the service is already registered before the install; the prefix is not clean"
    return
  fi

  "$SK_WINE" msiexec /i "$winmsi" /qn >/dev/null 2>&1 || fail "silent install returned $?"
  for exe in sweepkit.exe sweepkit-scan.exe PelmoraSvc.exe; do
    [ -f "$dir/$exe" ] || fail "$exe was not installed in $folder\\sweepkit"
  done
  wine64 sc query PelmoraSvc | grep -aq 'RUNNING' || fail "the service does not run after the install"
  mutex_held || fail "the mutex is not held after the install"
  wine64 reg query "$arp" /v DisplayVersion "$view" | grep -aq "REG_SZ *$version\$" ||
    fail "no installed-programs entry with version $version"
  wine64 reg query "$arp" /v DisplayName "$view" | grep -aq 'REG_SZ *sweepkit$' ||
    fail "the installed-programs entry is not named sweepkit"

  # The registration must be the one "-i" makes: "-i" over the installed service rewrites its
  # configuration and description, and nothing may change. The image path is the one
  # exception: Windows Installer writes it quoted, Wine's writes it unquoted.
  local image="C:\\$folder\\sweepkit\\PelmoraSvc.exe"
  local before after
  before=$(service_values)
  grep -aqxF "ImagePath    REG_SZ    \"$image\" -service" <<<"$before" ||
    grep -aqxF "ImagePath    REG_SZ    $image -service" <<<"$before" ||
    fail "unexpected image path: $(grep -a ImagePath <<<"$before")"
  "$loader" "$dir/PelmoraSvc.exe" -i >/dev/null 2>&1
  after=$(service_values)
  grep -aqxF "ImagePath    REG_SZ    \"$image\" -service" <<<"$after" || fail "-i left another image path"
  if ! diff <(grep -av '^ImagePath ' <<<"$before") <(grep -av '^ImagePath ' <<<"$after") >&2; then
    fail "the package's service settings differ from those of -i (above: < package, > -i)"
  fi

  # The rebuild replaces it: one entry, the new one, and the service runs again.
  local rebuilt=$work/sweepkit-$arch.msi newcode=""
  if bash "$root/packaging/build-msi.sh" "$arch" "$bindir" "$rebuilt"; then
    newcode=$(msiinfo export "$rebuilt" Property | tr -d '\r' | awk '$1 == "ProductCode" { print $2 }')
    "$SK_WINE" msiexec /i "$(winepath -w "$rebuilt" 2>/dev/null)" /qn >/dev/null 2>&1 ||
      fail "installing the rebuilt package returned $?"
    if wine64 reg query "$arp" "$view" >/dev/null; then fail "the replaced package is still installed"; fi
    if wine64 reg query "${arp%\\*}\\$newcode" "$view" >/dev/null; then
      winmsi=$(winepath -w "$rebuilt" 2>/dev/null)
      arp=${arp%\\*}\\$newcode
    else
      fail "the rebuilt package is not installed"
    fi
    wine64 sc query PelmoraSvc | grep -aq 'RUNNING' || fail "the service does not run after the upgrade"
    mutex_held || fail "the mutex is not held after the upgrade"
  else
    fail "the package could not be rebuilt"
  fi

  "$SK_WINE" msiexec /x "$winmsi" /qn >/dev/null 2>&1 || fail "silent uninstall returned $?"
  [ ! -e "$dir" ] || fail "files are left in $folder\\sweepkit: $(ls "$dir" | tr '\n' ' ')"
  if wine64 reg query "$service_key" >/dev/null; then fail "the service key is left"; fi
  if mutex_held; then fail "the mutex is still held after the uninstall"; fi
  if wine64 reg query "$arp" "$view" >/dev/null; then fail "the installed-programs entry is left"; fi
  if [ $failures -ne "$seen" ]; then
    # Whatever this check installed goes again, so that the prefix stays fit for the next run.
    for c in "$code" ${newcode:+"$newcode"}; do "$SK_WINE" msiexec /x "$c" /qn >/dev/null 2>&1; done
    return
  fi
  echo "msi [$arch]: installed, service running with the settings of -i, mutex held; replaced by a rebuild; uninstalled, nothing left"
}

check_package x64 "$SK_WINE" "Program Files" /reg:64 "$root/build/win32/bin"
check_package x86 "$SK_WINE32" "Program Files (x86)" /reg:32 "$root/build/win32-x86/bin"
[ $failures -eq 0 ]
