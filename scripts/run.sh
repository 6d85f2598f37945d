#!/usr/bin/env bash
# The main job: installs only what the Linux scanner needs, builds only the scanner and the
# sample generator, and scans.
#   scripts/run.sh [OPTIONS] [PATH...]     (the options of sweepkit-scan)
# Without a PATH it scans a demo tree of synthetic samples, written on first use. The
# demo scan is read-only (scan mode; ransom notes are reported, not deleted), so running
# it twice shows the same tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh --scanner >/dev/null
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build/native --target sweepkit-scan sk-gen-samples >/dev/null

# A PATH, a file list, a disk or an action of its own means the user said what to do.
have_target=0
expect_value=0
options_ended=0
for a in "$@"; do
  if [ $expect_value = 1 ]; then
    expect_value=0
    continue
  fi
  if [ $options_ended = 1 ]; then
    have_target=1
    continue
  fi
  case $a in
    --) options_ended=1 ;;
    --file-list|--windows-root|--restore) have_target=1; expect_value=1 ;;
    -h|--help|-V|--version) have_target=1 ;;
    --exclude|--exclude-dir|--threads|--log|--lang|--quarantine|--to|--service-exe) expect_value=1 ;;
    --*=*) case $a in --file-list=*|--windows-root=*|--restore=*) have_target=1 ;; esac ;;
    -*) ;;
    *) have_target=1 ;;
  esac
done
args=("$@")
if [ $have_target = 0 ]; then
  demo=$root/build/demo
  if [ ! -d "$demo" ]; then
    build/native/bin/sk-gen-samples --demo "$demo" >/dev/null
    echo "demo tree of synthetic samples written to $demo" >&2
  fi
  args+=("$demo")
fi
exec build/native/bin/sweepkit-scan "${args[@]}"
