#!/usr/bin/env bash
# Runs the fuzz targets for a bounded time (seconds in all, default 60, shared by the two):
# the file check from a corpus of generated samples, and the offline hive path from hives
# written by the fixture. A crash, a read outside the input or a broken invariant fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
bin=$root/build/fuzz/bin
for target in fuzz_check_file fuzz_offline_hive; do
  [ -x "$bin/$target" ] || { echo "fuzz target not built: $bin/$target" >&2; exit 1; }
done
half=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))

corpus=$root/build/fuzz/corpus
mkdir -p "$corpus"
"$bin/sk-gen-samples" --corpus "$corpus" >/dev/null
"$bin/fuzz_check_file" -max_total_time="$half" -max_len=3000000 -rss_limit_mb=2048 "$corpus" 2>&1 | tail -n 5

# The hive library runs in the target's own process (no process per input). Its own
# assertions on mutated hives end only the hive they stop on, as they end only that hive's
# process in a real run (their messages are filtered out); the run must go on and hold.
# What such a hive held stays allocated on purpose, and the fuzzer's leak check of each of
# those inputs (a scan of the whole heap) would take most of the run's time: leaks are left
# to the unit tests under the sanitizers.
hives=$root/build/fuzz/corpus-hives
mkdir -p "$hives"
"$bin/sk-gen-hives" "$hives"
"$bin/fuzz_offline_hive" -max_total_time="$(( seconds - half ))" -max_len=65536 -rss_limit_mb=2048 \
  -detect_leaks=0 "$hives" 2>&1 |
  { grep -v -e '^fuzz_offline_hive: .*Assertion' || true; } | tail -n 5
echo "fuzz: 2 passed, 0 failed"
