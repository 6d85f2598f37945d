#!/usr/bin/env bash
# The import check itself: it passes the real list, and fails when an import is missing
# from the list, when the list gives an import as newer than XP SP3, on an executable whose
# header asks for Vista's subsystem, and on a file that has no import table.
#   checker_test.sh OBJDUMP ALLOW_LIST EXE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
objdump=$1 list=$2 exe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -v '^KERNEL32.DLL  *CloseHandle ' "$list" >"$work/missing.txt"
sed 's/^\(KERNEL32.DLL  *CloseHandle  *\)NT3.1/\1Vista/' "$list" >"$work/newer.txt"
printf 'not an executable\n' >"$work/plain.exe"
"${objdump%objdump}objcopy" --subsystem console:6.0 "$exe" "$work/vista.exe"
status=0
# list | executable | expected exit | text the report must contain
while IFS='|' read -r caseList caseExe want text; do
  out=$(bash "$here/check_imports.sh" "$objdump" "$caseList" "$caseExe" 2>&1)
  got=$?
  if [ "$got" != "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAILED: $(basename "$caseList") on $(basename "$caseExe"): exit $got (want $want), output:" >&2
    echo "$out" >&2
    status=1
  fi
done <<EOF_CASES
$list|$exe|0|all present on XP SP3
$work/missing.txt|$exe|1|KERNEL32.DLL CloseHandle is not in the allow-list
$work/newer.txt|$exe|1|KERNEL32.DLL CloseHandle needs Windows Vista
$list|$work/vista.exe|1|subsystem version 6.0, newer than XP's 5.1
$list|$work/plain.exe|1|$work/plain.exe
EOF_CASES
exit $status
