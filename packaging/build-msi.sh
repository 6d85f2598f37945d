#!/usr/bin/env bash
# Builds one fleet package from sweepkit.wxs with wixl (msitools).
#   build-msi.sh ARCH BINDIR OUT.msi      ARCH: x64 or x86; BINDIR holds the three executables
# wixl leaves things out of the package, which are put in afterwards with msibuild and
# checked: the database code page (UTF-8, for the Chinese text), the service's description
# (the ServiceInstall Description column), its Vital flag (ErrorControl 0x8001: a service
# that cannot be installed fails the package), the event source's message file as an
# expandable string, the log folder's access list, the executables' versions (the File table's
# Version, each the FILEVERSION of the executable's own version resource where it has one,
# so that Windows Installer compares like with like), upgrades from the same version, and the upgrade row for
# the code that the x86 package carried before both packages shared one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 bindir=$2 out=$3
version=$(head -n1 "$here/../VERSION")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# wixl finds relative sources only (from the current folder): it runs in one that holds the
# executables and the licences, which take the first executable's time (the cabinet keeps
# each file's time, and the release stamps its programs).
files=$work/files
mkdir -p "$files"
for exe in sweepkit.exe sweepkit-scan.exe PelmoraSvc.exe; do
  cp -p "$bindir/$exe" "$files/$exe"
done
bash "$here/licenses/install.sh" windows "$files"
find "$files" -exec touch -h -r "$files/sweepkit.exe" {} +
(cd "$files" && wixl -a "$arch" -D Arch="$arch" -D Version="$version" -o "$work/package.msi" "$here/sweepkit.wxs")

# The FILEVERSION of an executable's version resource (VS_FIXEDFILEINFO, found by its
# signature), in the File table's four-part form; for one without a version resource, the
# VERSION file's (1.1.0 is 1.1.0.0).
cat >"$work/pe_version.py" <<PY
import struct

def pe_version(path):
    data = open(path, "rb").read()
    # The signature followed by the structure's version 1.0 (code may hold the signature too).
    at = data.find(struct.pack("<II", 0xFEEF04BD, 0x00010000))
    if at < 0 or len(data) - at < 16:
        return ".".join(("$version".split(".") + ["0", "0", "0"])[:4])
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
PY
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
msiinfo export "$work/package.msi" File >"$work/File.idt"
msiinfo export "$work/package.msi" Registry >"$work/Registry.idt"
python3 - "$work" "$description" "$bindir" <<'PY'
import os, sys
work, description, bindir = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, work)
from pe_version import pe_version
former_x86_upgrade_code = "{6782C0DE-205E-4166-AE26-4E32E4614FB5}"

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
    # msidbServiceInstallErrorControlVital with normal error control.
    rows[0]["ErrorControl"] = str(0x8000 | int(rows[0]["ErrorControl"]))

def set_versions(rows):
    exes = [r for r in rows if r["FileName"].split("|")[-1].lower().endswith(".exe")]
    if len(exes) != 3:
        sys.exit("expected three executables in the File table, found %d" % len(exes))
    for r in exes:
        r["Version"] = pe_version(os.path.join(bindir, r["FileName"].split("|")[-1]))

# A package of the same version (a rebuild) replaces the installed one too, instead of
# being installed beside it: the upgrade's upper bound includes that version.
def include_same_version(rows):
    found = [r for r in rows if r["ActionProperty"] == "WIX_UPGRADE_DETECTED"]
    if len(found) != 1:
        sys.exit("expected one upgrade row, found %d" % len(found))
    found[0]["Attributes"] = str(int(found[0]["Attributes"]) | 0x200)
    # An x86 package installed before both shared the upgrade code is replaced as well.
    former = dict(found[0])
    former["UpgradeCode"] = former_x86_upgrade_code
    if not any(r["UpgradeCode"] == former_x86_upgrade_code for r in rows):
        rows.append(former)

# The event source's message file as REG_EXPAND_SZ ("#%" in the Registry table), as the
# event log's own sources are; wixl writes every string as REG_SZ.
def expandable_message_file(rows):
    found = [r for r in rows if r["Name"] == "EventMessageFile"]
    if len(found) != 1:
        sys.exit("expected one EventMessageFile row, found %d" % len(found))
    found[0]["Value"] = "#%" + found[0]["Value"]

patch("ServiceInstall", set_description)
patch("Registry", expandable_message_file)
patch("Upgrade", include_same_version)
patch("File", set_versions)
PY
msibuild "$work/package.msi" -i "$work/ServiceInstall.idt"
msibuild "$work/package.msi" -i "$work/Upgrade.idt"
msibuild "$work/package.msi" -i "$work/File.idt"
msibuild "$work/package.msi" -i "$work/Registry.idt"
# %ProgramData%\sweepkit holds the fleet's scan log: an access list of its own, not the
# inherited one under which every user may create files there (Windows Installer 5, from
# Windows 7 on; earlier installers ignore the table and leave the inherited list).
printf '%s\r\n' 'MsiLockPermissionsEx	LockObject	Table	SDDLText	Condition' 's72	s72	s32	s255	S255' \
  'MsiLockPermissionsEx	MsiLockPermissionsEx' \
  'LogFolderAcl	LOGDIR	CreateFolder	O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)	' >"$work/MsiLockPermissionsEx.idt"
msibuild "$work/package.msi" -i "$work/MsiLockPermissionsEx.idt"
# What reached the package, read back from it.
python3 - "$work/package.msi" "$description" "$bindir" "$work" <<'PY'
import os, subprocess, sys
msi, description, bindir = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, sys.argv[4])
from pe_version import pe_version

def table(name):
    text = subprocess.run(["msiinfo", "export", msi, name], check=True, capture_output=True).stdout
    lines = text.decode("utf-8").split("\r\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, l.split("\t"))) for l in lines[3:] if l]

def fail(what):
    sys.exit("build-msi: " + what)

service = table("ServiceInstall")
if len(service) != 1 or service[0]["Description"] != description:
    fail("the service description did not reach the package")
if int(service[0]["ErrorControl"]) != 0x8001:
    fail("the service is not vital (ErrorControl %s)" % service[0]["ErrorControl"])
control = table("ServiceControl")
# Stopped on install and uninstall, deleted on both (a service "-i" made before goes first).
if len(control) != 1 or int(control[0]["Event"]) & 0xAA != 0xAA:
    fail("the service is not stopped and deleted on install and uninstall")
for r in table("File"):
    name = r["FileName"].split("|")[-1]
    if name.lower().endswith(".exe") and r["Version"] != pe_version(os.path.join(bindir, name)):
        fail("%s has version %r in the File table, not its own %s" % (name, r["Version"], pe_version(os.path.join(bindir, name))))
source = {r["Name"]: r["Value"] for r in table("Registry")
          if r["Key"] == "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\sweepkit"}
if source != {"EventMessageFile": "#%[INSTALLDIR]sweepkit-scan.exe", "TypesSupported": "#7"}:
    fail("the event source's values are %s" % source)
lock = [(r["LockObject"], r["Table"], r["SDDLText"]) for r in table("MsiLockPermissionsEx")]
if lock != [("LOGDIR", "CreateFolder", "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)")]:
    fail("the log folder's access list is %s" % lock)
own = [r["Value"] for r in table("Property") if r["Property"] == "UpgradeCode"]
codes = {r["UpgradeCode"] for r in table("Upgrade") if r["ActionProperty"] == "WIX_UPGRADE_DETECTED"}
if codes != set(own) | {"{6782C0DE-205E-4166-AE26-4E32E4614FB5}"}:
    fail("unexpected upgrade codes %s" % sorted(codes))
PY
mkdir -p "$(dirname "$out")"
mv "$work/package.msi" "$out"
