#!/usr/bin/env bash
# Scan speed and memory of sweepkit-scan against the minimal baseline walk, side by side
# in one run, warm cache, single-threaded. Prints the ratio; asserts nothing.
#   bench/run.sh [FILES]   (default 100000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
files=${1:-100000}
bash scripts/build.sh native >/dev/null
bin=build/native/bin
mkdir -p build/bench
tree=build/bench/tree-$files
if [ ! -d "$tree" ]; then
  "$bin/sk-gen-samples" --bench "$tree" "$files"
fi
small=build/bench/tree-10000
[ -d "$small" ] || "$bin/sk-gen-samples" --bench "$small" 10000 >/dev/null

scan() { "$bin/sweepkit-scan" "$1" >/dev/null || [ $? -eq 1 ]; }
# Warm the cache.
scan "$tree"; "$bin/sk-bench-baseline" "$tree" >/dev/null

best() {  # best of N wall-clock seconds of a command
  local n=$1; shift
  local b=""
  for _ in $(seq "$n"); do
    local s e t
    s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

runs=5
base=$(best $runs "$bin/sk-bench-baseline" "$tree")
ours=$(best $runs "$bin/sweepkit-scan" "$tree")
printf '%-28s %10s %8s\n' "tool ($files files)" "best s" "ratio"
printf '%-28s %10.3f %8.2f\n' "baseline walk" "$base" 1
printf '%-28s %10.3f %8.2f\n' "sweepkit-scan" "$ours" "$(echo "$ours / $base" | bc -l)"
if command -v yara >/dev/null; then
  rule=build/bench/exact.yar
  cat > "$rule" <<'YAR'
import "pe"
rule row4 { condition: uint32(pe.entry_point + 38) == 0x5D89DB33 and
  uint32(pe.sections[0].raw_data_offset + 12365) == 0xE4000003 and
  uint32(pe.sections[1].raw_data_offset + 10444) == 0x44415058 }
YAR
  y=$(best 1 yara -r -p 1 "$rule" "$tree")
  printf '%-28s %10.3f %8.2f\n' "yara (one exact row)" "$y" "$(echo "$y / $base" | bc -l)"
fi
if command -v clamscan >/dev/null; then
  c=$(best 1 clamscan -r --quiet --no-summary "$tree")
  printf '%-28s %10.3f %8.2f\n' "clamscan" "$c" "$(echo "$c / $base" | bc -l)"
fi

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
if [ -x /usr/bin/time ]; then
  printf 'peak memory of sweepkit-scan: %s KiB on 10000 files, %s KiB on %s files\n' \
    "$(peak "$bin/sweepkit-scan" "$small")" "$(peak "$bin/sweepkit-scan" "$tree")" "$files"
fi
