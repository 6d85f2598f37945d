#!/usr/bin/env bash
# Runs the file-check fuzz target for a bounded time (seconds, default 60) from a corpus
# of generated samples. A crash or a read outside the input fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
target=$root/build/fuzz/bin/fuzz_check_file
[ -x "$target" ] || { echo "fuzz target not built: $target" >&2; exit 1; }
corpus=$root/build/fuzz/corpus
mkdir -p "$corpus"
"$root/build/fuzz/bin/sk-gen-samples" --corpus "$corpus" >/dev/null
"$target" -max_total_time="$seconds" -max_len=3000000 -rss_limit_mb=2048 "$corpus" 2>&1 | tail -n 5
echo "fuzz: 1 passed, 0 failed"
