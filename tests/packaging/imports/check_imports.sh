#!/usr/bin/env bash
# Fails when an executable would not load on Windows XP SP3: it imports a function outside
# the allow-list, or one the list gives as newer than XP SP3, or its header asks for a
# subsystem newer than 5.1 (XP). Every executable must import something from KERNEL32.DLL:
# an import table that could not be read never passes.
#   check_imports.sh OBJDUMP ALLOW_LIST EXE...
set -uo pipefail
objdump=$1 list=$2
shift 2
status=0
for exe in "$@"; do
  if ! dump=$("$objdump" -p "$exe"); then
    echo "$exe: the import table could not be read" >&2
    status=1
    continue
  fi
  # One line per import: DLL (upper case) and name, or "#ordinal" for one by ordinal.
  imports=$(awk '
    /^\tDLL Name: / { dll = toupper($3); next }
    /^$/ { dll = "" }
    dll != "" && $1 ~ /^[0-9a-f]+$/ {
      # "<thunk> <hint> <name>"; anything else (an import by ordinal) never matches the list.
      if (NF == 3 && $2 ~ /^[0-9]+$/) print dll, $3
      else { $1 = ""; print dll, "?" $0 }
    }' <<<"$dump")
  subsystem=$(awk '$1 == "MajorSubsystemVersion" { major = $2 } $1 == "MinorSubsystemVersion" { minor = $2 }
    END { print major "." minor }' <<<"$dump")
  if ! awk -v v="$subsystem" 'BEGIN { split(v, p, "."); exit !(p[1] != "" && (p[1] < 5 || (p[1] == 5 && p[2] <= 1))) }'; then
    echo "$exe: the header asks for subsystem version $subsystem, newer than XP's 5.1" >&2
    status=1
    continue
  fi
  if ! grep -q '^KERNEL32.DLL ' <<<"$imports"; then
    echo "$exe: no import from KERNEL32.DLL was read" >&2
    status=1
    continue
  fi
  report=$(awk -v exe="$(basename "$exe")" '
    BEGIN { split("NT3.1 NT3.5 NT3.51 NT4 2000 XP XPSP2 XPSP3", v); for (i in v) ok[v[i]] = 1 }
    FNR == NR {
      if ($0 ~ /^#/ || NF == 0) next
      since[toupper($1) " " $2] = $3
      next
    }
    {
      key = $1 " " $2
      if (!(key in since)) print exe ": " key " is not in the allow-list"
      else if (!(since[key] in ok)) print exe ": " key " needs Windows " since[key] ", newer than XP SP3"
    }' "$list" - <<<"$imports")
  if [ -n "$report" ]; then
    echo "$report" >&2
    status=1
  else
    echo "$(basename "$exe"): subsystem $subsystem, $(wc -l <<<"$imports") imports, all present on XP SP3"
  fi
done
exit $status
