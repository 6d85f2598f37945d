#!/usr/bin/env bash
# The main job: installs what is needed, builds the Linux scanner and scans.
#   scripts/run.sh [--clean] [--json] [FOLDER]
# Without FOLDER it scans a demo tree of synthetic samples, generated on first use.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh >/dev/null
bash scripts/build.sh native >/dev/null
args=("$@")
have_path=0
for a in "${args[@]}"; do
  case $a in --*) ;; *) have_path=1 ;; esac
done
if [ $have_path = 0 ]; then
  demo=$root/build/demo
  if [ ! -d "$demo" ]; then
    build/native/bin/sk-gen-samples --demo "$demo" >/dev/null
    echo "demo tree of synthetic samples written to $demo" >&2
  fi
  args+=("$demo")
fi
exec build/native/bin/sweepkit-scan "${args[@]}"
