#!/usr/bin/env bash
# The immunization survives the folder it was installed from: PelmoraSvc.exe is installed
# from a folder (a stick), the folder is deleted, the machine restarts (here: the prefix's
# wineserver is ended and the system started again), and the service runs and holds the
# mutex. Then "-u" leaves no file, no folder and no service key behind.
#
# It runs in a copy of the test run's prefix, with a wineserver of its own, so that ending
# that server touches no other suite. Arguments: PelmoraSvc.exe, sk_mutex_probe.exe.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../scripts/wine-env.sh"
service_exe=$1
probe_exe=$2
base=$WINEPREFIX
[ -f "$base/system.reg" ] || { echo "no test prefix at $base" >&2; exit 1; }

work=$(mktemp -d "$(dirname "$base")/restart.XXXXXX")
export WINEPREFIX=$work/prefix
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The system's files are shared by hard links (nothing here changes them); what the run
# writes (the registry, the users' folders) is copied.
mkdir -p "$WINEPREFIX"
cp -al "$base/drive_c" "$WINEPREFIX/drive_c"
rm -rf "$WINEPREFIX/drive_c/users" "$WINEPREFIX/drive_c/ProgramData"
cp -a "$base/drive_c/users" "$WINEPREFIX/drive_c/users"
[ -d "$base/drive_c/ProgramData" ] && cp -a "$base/drive_c/ProgramData" "$WINEPREFIX/drive_c/ProgramData"
rm -rf "$WINEPREFIX/drive_c/Program Files/sweepkit" "$WINEPREFIX/drive_c/Program Files (x86)/sweepkit"
cp -a "$base/dosdevices" "$base"/*.reg "$base/.update-timestamp" "$WINEPREFIX/"

failures=0
check() {  # check <what> <command...>: the command must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
wine() { "$SK_WINE" "$@" 2>/dev/null; }
status_is() {  # status_is <code> <tries>: PelmoraSvc -status gives the code within that many seconds
  local want=$1 tries=$2 got
  for _ in $(seq "$tries"); do
    wine 'C:\probe\PelmoraSvc.exe' -status >/dev/null
    got=$?
    [ "$got" = "$want" ] && return 0
    sleep 1
  done
  echo "  -status gave $got, not $want" >&2
  return 1
}
mutex_seen() { wine 'C:\probe\sk_mutex_probe.exe' 'Global\MsWinZonesCacheCounterMutexW'; }
registered_copy() {  # the service's command line names the installed copy
  wine reg query 'HKLM\System\CurrentControlSet\Services\PelmoraSvc' /v ImagePath | tr -d '\r' |
    grep -qi 'sweepkit\\PelmoraSvc.exe" -service'
}
no_service_key() { ! wine reg query 'HKLM\System\CurrentControlSet\Services\PelmoraSvc' >/dev/null; }

stick=$WINEPREFIX/drive_c/stick
# The Program Files folder of the build's architecture.
installed_64=$WINEPREFIX/drive_c/Program\ Files/sweepkit
installed_32=$WINEPREFIX/drive_c/Program\ Files\ \(x86\)/sweepkit
mkdir -p "$stick" "$WINEPREFIX/drive_c/probe"
cp "$service_exe" "$stick/PelmoraSvc.exe"
cp "$service_exe" "$probe_exe" "$WINEPREFIX/drive_c/probe/"

wineserver -p >/dev/null 2>&1
check "installed from the stick" wine 'C:\stick\PelmoraSvc.exe' -i
check "held after the installation" status_is 0 30
installed=$installed_64
[ -e "$installed_32" ] && installed=$installed_32
check "one copy, in one Program Files folder" test -e "$installed_64" -a ! -e "$installed_32" -o -e "$installed_32" -a ! -e "$installed_64"
rm -rf "$stick"
check "the stick's folder is gone" test ! -e "$stick"

# The restart: ending the prefix's server ends every process of it, the service's too, and
# its kernel objects; the next start of the system starts the automatic services again.
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
wineserver -p >/dev/null 2>&1
wine wineboot >/dev/null
check "held by the service after the restart" status_is 0 60
check "the mutex seen by another process" mutex_seen
check "the service runs the installed copy" registered_copy
check "which is there" test -f "$installed/PelmoraSvc.exe"

check "removed" wine 'C:\probe\PelmoraSvc.exe' -u
check "no copy left" test ! -e "$installed/PelmoraSvc.exe"
check "no folder left" test ! -e "$installed_64" -a ! -e "$installed_32"
check "no service key left" no_service_key
check "not held any more" status_is 1 10
[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"
