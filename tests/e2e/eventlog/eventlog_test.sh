#!/usr/bin/env bash
# The Application log's events of both programs, as Wine's eventlog debug channel prints
# them (each ReportEventW: its type and event ID, then one line per string):
#   - sweepkit-scan.exe --clean of the demo tree writes one warning for each finding and
#     ransom note of its JSON report, with the record's path, name and result, and one
#     information event with the summary's counts; a run that fails writes an error event;
#   - sweepkit.exe's clean (driven by the window suite's clean case) writes a warning for
#     each cleaned file and the note, and one summary per walk.
# Arguments: sweepkit-scan.exe sk-gen-samples.exe e2e_window.exe
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../scripts/wine-env.sh"
scan_exe=$1 gen_exe=$2 window_exe=$3
work=$(mktemp -d "$(dirname "$WINEPREFIX")/events.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED [eventlog]: $*" >&2
  failures=$((failures + 1))
}

# The events of a debug log, one JSON array [type, id, [strings...]] a line.
events() {
  python3 - "$1" <<'PY'
import json, re, sys
events = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.search(r":advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]{4}),0x[0-9a-f]{4},0x([0-9a-f]{8}),", line)
    if m:
        events.append([int(m.group(1), 16), int(m.group(2), 16), []])
        continue
    m = re.search(r":eventlog:ReportEventW L\"(.*)\"\s*$", line)
    if m and events:
        text = re.sub(r"\\x([0-9a-fA-F]{4})", lambda x: chr(int(x.group(1), 16)), m.group(1))
        text = re.sub(r"\\(.)", lambda x: {"n": "\n", "r": "\r", "t": "\t"}.get(x.group(1), x.group(1)), text)
        events[-1][2].append(text)
for e in events:
    print(json.dumps(e, ensure_ascii=False))
PY
}

# --- The console ------------------------------------------------------------------------------------
tree=$work/tree
WINEDEBUG=-all "$SK_WINE" "$gen_exe" --demo "$(winepath -w "$tree" 2>/dev/null)" >/dev/null 2>&1 ||
  fail "sk-gen-samples could not write the demo tree"
target=$(winepath -w "$tree" 2>/dev/null)
WINEDEBUG=+eventlog "$SK_WINE" "$scan_exe" --json --clean --threads 1 "$target" >"$work/clean.json" 2>"$work/clean.debug"
status=$?
[ $status = 1 ] || fail "the console's clean exited $status"
events "$work/clean.debug" >"$work/clean.events"
python3 - "$work/clean.json" "$work/clean.events" "$target" <<'PY' || fail "the console's events do not match its report"
import json, sys
records = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.startswith("{")]
events = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8")]
target = sys.argv[3]
WARNING, INFORMATION, ERROR = 2, 4, 1
ok = True
def check(cond, what):
    global ok
    if not cond:
        print("  " + what, file=sys.stderr)
        ok = False
ids = {"found": 0x800007D1, "cleaned": 0x800007D2, "restart": 0x800007D2}
expected = []
for r in records:
    if r["record"] == "finding":
        result = r["result"] + (": " + r["reason"] if r.get("reason") else "")
        expected.append([WARNING, ids.get(r["result"], 0x800007D3), [r["path"], r["name"], result]])
    elif r["record"] == "note":
        expected.append([WARNING, 0x800007D5, [r["path"], r["result"]]])
findings = [e for e in events if e[1] != 0x400003E8 and e[1] != 0xC00003E9 and e[1] in (0x800007D1, 0x800007D2, 0x800007D3, 0x800007D5)]
check(sorted(map(json.dumps, findings)) == sorted(map(json.dumps, expected)),
      "findings and notes: events %s, report %s" % (findings, expected))
check(sum(1 for e in expected if e[1] == 0x800007D2) > 0, "no cleaned file in the report")
summary = [r for r in records if r["record"] == "summary"][0]
last = events[-1] if events else None
check(last is not None and last[0] == INFORMATION and last[1] == 0x400003E8, "the last event is no summary: %s" % last)
if last:
    s = last[2]
    check(s[:3] == ["sweepkit-scan", "clean", target], "summary's program, mode, targets: %s" % s[:3])
    check(s[3:10] == [str(summary[k]) for k in ("files", "found", "cleaned", "restart", "not_removed", "errors", "registry_changes")],
          "summary's counts %s, the report's %s" % (s[3:10], summary))
    check(s[10] == "Exit status 1: something found.", "summary's outcome: %s" % s[10])
check(sum(1 for e in events if e[1] in (0x400003E8, 0xC00003E9)) == 1, "not one summary event")
sys.exit(0 if ok else 1)
PY

# A run that cannot look at what it was given fails, and says so as an error event.
WINEDEBUG=+eventlog "$SK_WINE" "$scan_exe" "$target\\missing" >/dev/null 2>"$work/missing.debug"
status=$?
[ $status = 2 ] || fail "a scan of a missing folder exited $status"
last=$(events "$work/missing.debug" | tail -n1)
case $last in "[1, 3221226473, [\"sweepkit-scan\", \"scan\", "*"\"Exit status 2: the run failed or did not look at everything.\"]]") ;;
  *) fail "the failed run's last event: $last" ;; esac
grep -q ':err:eventlog:ReportEventW L"sweepkit-scan"' "$work/missing.debug" || fail "the failed run's event is not written at the error level"

# --- The window --------------------------------------------------------------------------------------
WINEDEBUG=+eventlog "$SK_WINE" "$window_exe" --gtest_brief=1 \
  --gtest_filter=WindowTest.CleanPutsFoldersInPlaceOfInfectedFilesAndCountsThem >"$work/window.out" 2>"$work/window.debug" ||
  fail "the window suite's clean case failed: $(tail -n 20 "$work/window.out")"
events "$work/window.debug" >"$work/window.events"
python3 - "$work/window.events" <<'PY' || fail "the window's events are not its clean's"
import json, sys
events = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
ok = True
def check(cond, what):
    global ok
    if not cond:
        print("  " + what, file=sys.stderr)
        ok = False
cleaned = [e for e in events if e[1] == 0x800007D2]
ends = sorted(e[2][0].rsplit("\\clean\\", 1)[-1] for e in cleaned)
check(ends == sorted(["a\\row1.exe", "a\\row2.dll", "b\\c\\row3.exe", "row4.bin"]), "cleaned files: %s" % cleaned)
check(all(e[0] == 2 and e[2][1:] == ["ransom.wanacry.a", "cleaned"] for e in cleaned), "cleaned events: %s" % cleaned)
notes = [e for e in events if e[1] == 0x800007D5]
check(len(notes) == 1 and notes[0][2][0].endswith("@WanaDecryptor@.bmp") and notes[0][2][1] == "note_deleted",
      "ransom note events: %s" % notes)
summaries = [e for e in events if e[1] == 0x400003E8]
check(len(summaries) == 2, "summaries: %s" % summaries)
if len(summaries) == 2:
    check(summaries[0][0] == 4 and summaries[0][2][:2] == ["sweepkit", "clean"] and summaries[0][2][4:6] == ["4", "4"],
          "the first clean's summary: %s" % summaries[0])
    check(summaries[1][2][4:6] == ["0", "0"], "the second clean's summary: %s" % summaries[1])
sys.exit(0 if ok else 1)
PY

[ "$failures" = 0 ] || exit 1
echo "eventlog: the console's findings, notes and summary, the failed run's error, the window's cleaned files, note and summaries"
