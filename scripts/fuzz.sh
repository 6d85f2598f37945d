#!/usr/bin/env bash
# Runs the fuzz targets for a bounded time (seconds in all, default 60, shared by the three)
# or a fixed number of runs (below):
# the file check from a corpus of generated samples, the offline hive path from hives
# written by the fixture, and the recovery formats and key search from key blobs and headers. A crash, a read outside the input or a broken invariant fails the run.
#
# With --fixed (the test run's way) each target makes a set number of runs from seed 1: the
# same binary finds the same inputs on every machine, however fast, so a finding is never
# a matter of luck and can be reproduced where it was reported. Without it the run is timed
# and seeded anew, to explore.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fixed=0
if [ "${1:-}" = "--fixed" ]; then
  fixed=1
  shift
fi
seconds=${1:-60}
bin=$root/build/fuzz/bin
for target in fuzz_check_file fuzz_offline_hive fuzz_recovery; do
  [ -x "$bin/$target" ] || { echo "fuzz target not built: $bin/$target" >&2; exit 1; }
done
half=$(( seconds / 3 > 0 ? seconds / 3 : 1 ))
rest=$(( seconds - 2 * half > 0 ? seconds - 2 * half : 1 ))
# The bound of one target's run: its runs (fixed) or its seconds.
bound() {
  if [ "$fixed" = 1 ]; then
    echo "-seed=1 -runs=$1"
  else
    echo "-max_total_time=$2"
  fi
}

# Fixed runs start from the generated seeds alone, as on a fresh machine.
if [ "$fixed" = 1 ]; then
  rm -rf "$root/build/fuzz/corpus" "$root/build/fuzz/corpus-hives" "$root/build/fuzz/corpus-recovery"
fi
corpus=$root/build/fuzz/corpus
mkdir -p "$corpus"
"$bin/sk-gen-samples" --corpus "$corpus" >/dev/null
"$bin/fuzz_check_file" $(bound 1000000 "$half") -max_len=3000000 -rss_limit_mb=2048 "$corpus" 2>&1 | tail -n 5

# The hive library runs in the target's own process (no process per input). Its own
# assertions on mutated hives end only the hive they stop on, as they end only that hive's
# process in a real run (their messages are filtered out); the run must go on and hold.
# What such a hive held stays allocated on purpose, and the fuzzer's leak check of each of
# those inputs (a scan of the whole heap) would take most of the run's time: leaks are left
# to the unit tests under the sanitizers.
hives=$root/build/fuzz/corpus-hives
mkdir -p "$hives"
"$bin/sk-gen-hives" "$hives"
"$bin/fuzz_offline_hive" $(bound 30000 "$half") -max_len=65536 -rss_limit_mb=2048 \
  -detect_leaks=0 "$hives" 2>&1 |
  { grep -v -e '^fuzz_offline_hive: .*Assertion' || true; } | tail -n 5
# Seeds: a public and a private key blob and an encrypted header (synthetic, ours).
keys=$root/build/fuzz/corpus-recovery
mkdir -p "$keys"
"$bin/sk-recovery-fixture" keypair "$keys" >/dev/null
head -c 100 /dev/zero >"$keys/plain"
"$bin/sk-recovery-fixture" encrypt "$keys/victim.private" "$keys/plain" "$keys/plain.WNCRY"
rm -f "$keys/plain"
"$bin/fuzz_recovery" $(bound 50000 "$rest") -max_len=8192 \
  -rss_limit_mb=2048 "$keys" 2>&1 | tail -n 5
echo "fuzz: 3 passed, 0 failed"
