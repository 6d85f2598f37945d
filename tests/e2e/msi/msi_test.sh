#!/usr/bin/env bash
# The fleet packages end to end under Wine: a silent install puts the three executables in
# their folder, registers the service as "PelmoraSvc.exe -i" does, starts it (the mutex is
# held, and the service has quoted its own image path) and shows the product with its
# version among the installed programs, and registers the event log source "sweepkit"
# (its message file the installed sweepkit-scan.exe) and %ProgramData%\sweepkit, where the
# fleet's scan logs; the program's own -u and -i then
# refuse, naming the package; a silent uninstall leaves no file, no service, no event
# source and no product entry behind. A
# rebuilt package of the same architecture (a new product code, the same upgrade code)
# replaces the installed one instead of going beside it. Both packages share one upgrade
# code: the x86 one installed over the x64 one replaces it, and its removal leaves nothing
# that any record still claims; a package of the code the x86 one carried before is
# replaced too; and a package installed over the service that "-i" made takes its place.
# Needs the Wine environment of the run (scripts/wine-env.sh, wine_up).
#   msi_test.sh [MSI_FOLDER]      default build/msi; the mutex probe comes from build/win32/bin
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
msidir=${1:-$root/build/msi}
probe=$root/build/win32/bin/sk_mutex_probe.exe
mutex='Global\MsWinZonesCacheCounterMutexW'
service_key='HKLM\System\CurrentControlSet\Services\PelmoraSvc'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
version=$(head -n1 "$root/VERSION")
failures=0
arch=setup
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
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk '$1 == "ProductCode" { print $2 }'; }
event_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\sweepkit'
event_source() { wine64 reg query "$event_key" 2>&1 | tr -d '\r' | awk 'NF >= 3 && $2 ~ /^REG_/ { $1 = $1; print }' | sort; }
installed() { wine64 reg query "$uninstall_key\\$1" "$2" >/dev/null; }
msi_install() { "$SK_WINE" msiexec /i "$(winepath -w "$1" 2>/dev/null)" /qn >/dev/null 2>&1; }
msi_remove() { "$SK_WINE" msiexec /x "$1" /qn >/dev/null 2>&1; }
# Runs a switch that is to be refused: its exit code in rc, its output (read from a file,
# not a pipe) in out.
refusal() {
  "$@" >"$work/refusal" 2>&1
  rc=$?
  out=$(tr -d '\r' <"$work/refusal")
}
service_registered() { wine64 reg query "$service_key" >/dev/null; }
service_runs() { wine64 sc query PelmoraSvc | grep -aq 'RUNNING'; }
# "-i" starts the service through net.exe without waiting for it: at most 10 s.
wait_runs() {
  local i
  for i in $(seq 50); do
    service_runs && return 0
    sleep 0.2
  done
  return 1
}
# Waits (at most 10 s) until the service's image path is the quoted one given.
wait_image_path() {
  local expected=$1 i
  for i in $(seq 50); do
    service_values | grep -aqxF "ImagePath    REG_SZ    $expected" && return 0
    sleep 0.2
  done
  return 1
}

# What "-i" registers, from the build's own program on a machine without the service: the
# package must register the same.
settings_of_i() {
  local loader=$1 bindir=$2 folder=$3 out=$4
  if service_registered; then
    fail "the service is already registered before the check; the prefix is not clean"
    return 1
  fi
  "$loader" "$bindir/PelmoraSvc.exe" -i >/dev/null 2>&1 || { fail "-i returned $?"; return 1; }
  service_values >"$out"
  "$loader" "$bindir/PelmoraSvc.exe" -u >/dev/null 2>&1 || fail "-u after -i returned $?"
  if service_registered; then fail "-u left the service"; fi
  [ ! -e "$WINEPREFIX/drive_c/$folder/sweepkit" ] || fail "-u left $folder\\sweepkit"
}

check_package() {
  local loader=$2 folder=$3 view=$4 bindir=$5
  arch=$1
  local msi=$msidir/sweepkit-$arch.msi
  local dir=$WINEPREFIX/drive_c/$folder/sweepkit
  local code seen=$failures
  [ -f "$msi" ] || { fail "no package $msi"; return; }
  code=$(product_code "$msi")
  [ -n "$code" ] || { fail "no product code in $msi"; return; }
  settings_of_i "$loader" "$bindir" "$folder" "$work/settings-i" || return

  msi_install "$msi" || fail "silent install returned $?"
  for exe in sweepkit.exe sweepkit-scan.exe PelmoraSvc.exe; do
    [ -f "$dir/$exe" ] || fail "$exe was not installed in $folder\\sweepkit"
  done
  service_runs || fail "the service does not run after the install"
  mutex_held || fail "the mutex is not held after the install"
  # The Application log's source, its messages in the installed scanner.
  [ "$(event_source)" = "EventMessageFile REG_EXPAND_SZ C:\\$folder\\sweepkit\\sweepkit-scan.exe
TypesSupported REG_DWORD 0x7" ] || fail "the event source after the install: $(event_source)"
  for file in LICENSE.txt licenses/README.txt licenses/mingw-w64-runtime.txt; do
    [ -f "$dir/$file" ] || fail "$file was not installed in $folder\\sweepkit"
  done
  # The fleet's scan as the README gives it: its log goes where the package made room.
  local logdir=$WINEPREFIX/drive_c/ProgramData/sweepkit
  [ -d "$logdir" ] || fail "no %ProgramData%\\sweepkit after the install"
  mkdir -p "$WINEPREFIX/drive_c/sk-fleet" && echo "nothing" >"$WINEPREFIX/drive_c/sk-fleet/a.txt"
  "$loader" "C:\\$folder\\sweepkit\\sweepkit-scan.exe" --json --log 'C:\ProgramData\sweepkit\scan.log' 'C:\sk-fleet' \
    >/dev/null 2>&1
  local rc=$?
  [ $rc -eq 0 ] || fail "the fleet's scan of a clean folder returned $rc"
  grep -aq 'sweepkit-scan' "$logdir/scan.log" 2>/dev/null || fail "the fleet's scan wrote no log in %ProgramData%\\sweepkit"
  rm -rf "$WINEPREFIX/drive_c/sk-fleet" "$logdir/scan.log"
  wine64 reg query "$uninstall_key\\$code" /v DisplayVersion "$view" | grep -aq "REG_SZ *$version\$" ||
    fail "no installed-programs entry with version $version"
  wine64 reg query "$uninstall_key\\$code" /v DisplayName "$view" | grep -aq 'REG_SZ *sweepkit$' ||
    fail "the installed-programs entry is not named sweepkit"

  # Wine's installer writes the image path without quotes; the service, once started,
  # writes it back quoted. Then the registration is the one "-i" makes, value for value.
  local image="C:\\$folder\\sweepkit\\PelmoraSvc.exe"
  wait_image_path "\"$image\" -service" ||
    fail "the image path is not quoted after the start: $(service_values | grep -a ImagePath)"
  # WOW64 is Wine's own record of a service made by a 32-bit process (-i of the x86 build);
  # Windows keeps no such value. The service manager writes the key value by value when the
  # service rewrites its image path: read until the key has settled.
  local same=no i
  for i in $(seq 10); do
    if diff -q <(grep -av '^WOW64 ' "$work/settings-i") <(service_values | grep -av '^WOW64 ') >/dev/null; then
      same=yes
      break
    fi
    sleep 0.3
  done
  if [ $same = no ]; then
    diff <(grep -av '^WOW64 ' "$work/settings-i") <(service_values | grep -av '^WOW64 ') >&2
    fail "the package's service settings differ from those of -i (above: < -i, > package)"
  fi

  # The program's own switches leave the package's installation as it is, and say why.
  local sw out rc
  for sw in -u -i; do
    refusal "$loader" "$dir/PelmoraSvc.exe" $sw
    # Once, on a two-core machine under load, a refused -u left nothing on its output
    # though it returned 1 and changed nothing: the refusal is asked once more then, and
    # the lost text is told, so that a program that never names the package still fails.
    if [ "$rc" -eq 1 ] && [ -z "$out" ]; then
      echo "msi [$arch]: $sw returned 1 with no output; asked once more" >&2
      refusal "$loader" "$dir/PelmoraSvc.exe" $sw
    fi
    [ "$rc" -eq 1 ] || fail "$sw on the package's installation returned $rc, not 1"
    grep -aqF "msiexec /x $code" <<<"$out" || fail "$sw did not name the package's removal: $out"
  done
  service_runs || fail "the service does not run after -u and -i were refused"
  [ -f "$dir/PelmoraSvc.exe" ] || fail "the package's PelmoraSvc.exe is gone after -u was refused"
  installed "$code" "$view" || fail "the installed-programs entry is gone after -u was refused"

  # The rebuild replaces it: one entry, the new one, and the service runs again.
  local rebuilt=$work/sweepkit-$arch.msi newcode=""
  if bash "$root/packaging/build-msi.sh" "$arch" "$bindir" "$rebuilt"; then
    newcode=$(product_code "$rebuilt")
    msi_install "$rebuilt" || fail "installing the rebuilt package returned $?"
    if installed "$code" "$view"; then fail "the replaced package is still installed"; fi
    installed "$newcode" "$view" || fail "the rebuilt package is not installed"
    service_runs || fail "the service does not run after the upgrade"
    mutex_held || fail "the mutex is not held after the upgrade"
  else
    fail "the package could not be rebuilt"
  fi

  msi_remove "${newcode:-$code}" || fail "silent uninstall returned $?"
  [ ! -e "$dir" ] || fail "files are left in $folder\\sweepkit: $(ls "$dir" | tr '\n' ' ')"
  if service_registered; then fail "the service key is left"; fi
  if mutex_held; then fail "the mutex is still held after the uninstall"; fi
  if installed "${newcode:-$code}" "$view"; then fail "the installed-programs entry is left"; fi
  if wine64 reg query "$event_key" >/dev/null 2>&1; then fail "the event source is left: $(event_source)"; fi
  [ ! -e "$WINEPREFIX/drive_c/ProgramData/sweepkit" ] || fail "the empty %ProgramData%\\sweepkit is left"
  if [ $failures -ne "$seen" ]; then
    # Whatever this check installed goes again, so that the prefix stays fit for the next run.
    for c in "$code" ${newcode:+"$newcode"}; do msi_remove "$c"; done
    return
  fi
  echo "msi [$arch]: installed, service running with the settings of -i and a quoted image path, mutex held;" \
    "-u and -i refused; replaced by a rebuild; uninstalled, nothing left"
}

# Both packages on one 64-bit machine: the x86 one replaces the x64 one (one upgrade code),
# and removing it leaves no service that a record still claims.
check_both() {
  arch=both
  local x64=$msidir/sweepkit-x64.msi x86=$msidir/sweepkit-x86.msi seen=$failures
  local code64 code86
  code64=$(product_code "$x64") code86=$(product_code "$x86")
  msi_install "$x64" || fail "installing x64 returned $?"
  msi_install "$x86" || fail "installing x86 over x64 returned $?"
  if installed "$code64" /reg:64; then fail "the x64 product is still installed beside the x86 one"; fi
  installed "$code86" /reg:32 || fail "the x86 product is not installed"
  [ ! -e "$WINEPREFIX/drive_c/Program Files/sweepkit" ] || fail "the x64 files are left"
  service_runs || fail "the service does not run after the x86 package replaced the x64 one"
  wait_image_path '"C:\Program Files (x86)\sweepkit\PelmoraSvc.exe" -service' ||
    fail "the service does not run the x86 copy: $(service_values | grep -a ImagePath)"
  mutex_held || fail "the mutex is not held"
  msi_remove "$code86" || fail "removing x86 returned $?"
  if service_registered; then fail "the service is left"; fi
  if installed "$code64" /reg:64 || installed "$code86" /reg:32; then fail "a product entry is left"; fi
  "$SK_WINE" "$root/build/win32/bin/PelmoraSvc.exe" -status >/dev/null 2>&1
  local rc=$?
  [ $rc -eq 1 ] || fail "-status returned $rc with nothing installed, not 1"
  if [ $failures -ne "$seen" ]; then
    msi_remove "$code64"
    msi_remove "$code86"
    return
  fi
  echo "msi [both]: the x86 package replaced the x64 one; its removal left no service, no files, no entry"
}

# An x86 package of the code it carried before both packages shared one is replaced by
# either package of today.
check_former_x86() {
  arch=former-x86
  local pkg=$work/former seen=$failures old new
  mkdir -p "$pkg/packaging"
  cp "$root/VERSION" "$root/LICENSE" "$pkg/"
  cp "$root/packaging/build-msi.sh" "$pkg/packaging/"
  cp -r "$root/packaging/licenses" "$pkg/packaging/"
  awk '/<\?else\?>/ { x86 = 1 } x86 && /define UpgradeCode/ && !done {
         sub(/83E6F95D-E493-4840-8B0F-B8642C7BFC59/, "6782C0DE-205E-4166-AE26-4E32E4614FB5"); done = 1 } { print }' \
    "$root/packaging/sweepkit.wxs" >"$pkg/packaging/sweepkit.wxs"
  if ! bash "$pkg/packaging/build-msi.sh" x86 "$root/build/win32-x86/bin" "$work/former-x86.msi" >/dev/null; then
    fail "the former x86 package could not be built"
    return
  fi
  old=$(product_code "$work/former-x86.msi") new=$(product_code "$msidir/sweepkit-x64.msi")
  msi_install "$work/former-x86.msi" || fail "installing the former x86 package returned $?"
  installed "$old" /reg:32 || fail "the former x86 package is not installed"
  msi_install "$msidir/sweepkit-x64.msi" || fail "installing x64 over the former x86 package returned $?"
  if installed "$old" /reg:32; then fail "the former x86 package is still installed beside x64"; fi
  installed "$new" /reg:64 || fail "the x64 package is not installed"
  service_runs || fail "the service does not run"
  msi_remove "$new" || fail "removing x64 returned $?"
  if service_registered; then fail "the service is left"; fi
  if [ $failures -ne "$seen" ]; then
    msi_remove "$old"
    msi_remove "$new"
    return
  fi
  echo "msi [former-x86]: the x86 package of the former upgrade code was replaced by the x64 one"
}

# The package over a service that "-i" installed (the removal tool does so at each run):
# the package's registration takes its place, and its removal leaves nothing.
check_over_i() {
  arch=over-i
  local msi=$msidir/sweepkit-x64.msi seen=$failures code
  local dir=$WINEPREFIX/drive_c/Program\ Files/sweepkit
  code=$(product_code "$msi")
  "$SK_WINE" "$root/build/win32/bin/PelmoraSvc.exe" -i >/dev/null 2>&1 || fail "-i returned $?"
  wait_runs || fail "the service does not run after -i"
  msi_install "$msi" || fail "installing the package over -i returned $?"
  installed "$code" /reg:64 || fail "the package is not installed"
  service_runs || fail "the service does not run after the package"
  wait_image_path '"C:\Program Files\sweepkit\PelmoraSvc.exe" -service' ||
    fail "unexpected image path: $(service_values | grep -a ImagePath)"
  mutex_held || fail "the mutex is not held"
  msi_remove "$code" || fail "removing the package returned $?"
  if service_registered; then fail "the service is left"; fi
  [ ! -e "$dir" ] || fail "files are left in Program Files\\sweepkit: $(ls "$dir" | tr '\n' ' ')"
  if [ $failures -ne "$seen" ]; then
    msi_remove "$code"
    "$SK_WINE" "$root/build/win32/bin/PelmoraSvc.exe" -u >/dev/null 2>&1
    return
  fi
  echo "msi [over-i]: the package took the place of the service -i had installed; its removal left nothing"
}

check_package x64 "$SK_WINE" "Program Files" /reg:64 "$root/build/win32/bin"
check_package x86 "$SK_WINE32" "Program Files (x86)" /reg:32 "$root/build/win32-x86/bin"
check_both
check_former_x86
check_over_i
[ $failures -eq 0 ]
