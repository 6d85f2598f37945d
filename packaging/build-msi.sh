#!/usr/bin/env bash
# Builds one fleet package from sweepkit.wxs with wixl (msitools).
#   build-msi.sh ARCH BINDIR OUT.msi      ARCH: x64 or x86; BINDIR holds the three executables
# wixl leaves three things out of the package, which are put in afterwards with msibuild:
# the database code page (UTF-8, for the Chinese text), the service's description (the
# ServiceInstall Description column) and upgrades from the same version.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 bindir=$2 out=$3
version=$(head -n1 "$here/../VERSION")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# wixl finds relative sources only (from the current folder): it runs in the executables' one.
(cd "$bindir" && wixl -a "$arch" -D Arch="$arch" -D Version="$version" -D BinDir=. -o "$work/package.msi" \
  "$here/sweepkit.wxs")

printf '\r\n\r\n65001\t_ForceCodepage\r\n' >"$work/_ForceCodepage.idt"
msibuild "$work/package.msi" -i "$work/_ForceCodepage.idt"

description=$(python3 - "$here/sweepkit.wxs" <<'PY'
import sys, xml.etree.ElementTree as ET
ns = {"w": "http://schemas.microsoft.com/wix/2006/wi"}
print(ET.parse(sys.argv[1]).getroot().find(".//w:ServiceInstall", ns).get("Description"))
PY
)
msiinfo export "$work/package.msi" ServiceInstall >"$work/ServiceInstall.idt"
msiinfo export "$work/package.msi" Upgrade >"$work/Upgrade.idt"
python3 - "$work" "$description" <<'PY'
import sys
work, description = sys.argv[1], sys.argv[2]

def patch(table, change):
    path = "%s/%s.idt" % (work, table)
    lines = open(path, "rb").read().decode("utf-8").split("\r\n")
    columns = lines[0].split("\t")
    rows = []
    for line in lines[3:]:
        if line:
            cells = line.split("\t")
            rows.append(dict(zip(columns, cells + [""] * (len(columns) - len(cells)))))
    change(rows)
    body = ["\t".join(row[c] for c in columns) for row in rows]
    open(path, "wb").write("\r\n".join(lines[:3] + body + [""]).encode("utf-8"))

def set_description(rows):
    if len(rows) != 1:
        sys.exit("expected one ServiceInstall row, found %d" % len(rows))
    rows[0]["Description"] = description

# A package of the same version (a rebuild) replaces the installed one too, instead of
# being installed beside it: the upgrade's upper bound includes that version.
def include_same_version(rows):
    found = [r for r in rows if r["ActionProperty"] == "WIX_UPGRADE_DETECTED"]
    if len(found) != 1:
        sys.exit("expected one upgrade row, found %d" % len(found))
    found[0]["Attributes"] = str(int(found[0]["Attributes"]) | 0x200)

patch("ServiceInstall", set_description)
patch("Upgrade", include_same_version)
PY
msibuild "$work/package.msi" -i "$work/ServiceInstall.idt"
msibuild "$work/package.msi" -i "$work/Upgrade.idt"
if ! msiinfo export "$work/package.msi" ServiceInstall | grep -aqF "$description"; then
  echo "build-msi: the service description did not reach the package" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
mv "$work/package.msi" "$out"
