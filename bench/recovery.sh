#!/usr/bin/env bash
# Speed and memory of getting files back, against the minimal tools that read the same bytes:
#   key search: sweepkit-scan --find-key over an image of random bytes (the worst case: no
#     offset is ruled out by structure) against sha256sum of the same image; all cores;
#   decryption: sweepkit-scan --decrypt of one encrypted file against openssl enc -d
#     -aes-128-cbc of the same data, each writing its output file anew.
# Each case runs in pairs (baseline, then sweepkit-scan); the ratio is the median of the
# per-pair ratios. The key search's peak memory is also shown for a smaller image. Asserts nothing.
# Settings (environment):
#   SK_BENCH_MIB=256        image and file size in MiB
#   SK_BENCH_PAIRS=5        pairs per case
#   SK_BENCH_SKIP_BUILD=1   use the native tree as it is
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mib=${SK_BENCH_MIB:-256}
pairs=${SK_BENCH_PAIRS:-5}
[ "${SK_BENCH_SKIP_BUILD:-0}" = 1 ] || bash scripts/build.sh native >/dev/null
bin=$root/build/native/bin
timer=$bin/sk-bench-time
scan=$bin/sweepkit-scan
fixture=$bin/sk-recovery-fixture
work=build/bench/recovery
mkdir -p "$work/keys" "$work/files"
can_drop=0
source "$root/bench/pairs.sh"

[ -f "$work/keys/00000000.pky" ] || "$fixture" keypair "$work/keys"
image=$work/random-$mib.img
small=$work/random-$((mib / 4)).img
[ -f "$image" ] || head -c $((mib << 20)) /dev/urandom >"$image"
[ -f "$small" ] || head -c $((mib << 18)) /dev/urandom >"$small"
aes=00112233445566778899aabbccddeeff
encrypted=$work/files/data.bin.WNCRY
data=$work/data.aes
if [ ! -f "$encrypted" ]; then
  head -c $((mib << 20)) /dev/urandom >"$work/plain"
  "$fixture" encrypt "$work/keys/victim.private" "$work/plain" "$encrypted" "$aes"
  tail -c +281 "$encrypted" >"$data"
  cp "$work/keys/victim.private" "$work/keys/00000000.dky"
  rm -f "$work/plain"
fi

echo "getting files back: a ${mib} MiB image and file, nproc $(nproc)"
printf '%-30s %8s %8s %7s  %-9s %7s %7s %7s %7s\n' "case (pairs)" "base s" "other s" "ratio" "range" "user" "cpu" "baseKiB" "othKiB"
sha256sum "$image" >/dev/null
pair "key search vs sha256sum ($pairs)" "$pairs" 0 "" -- sha256sum "$image" -- \
  "$scan" --quiet --find-key "$image" --public-key "$work/keys/00000000.pky"
out=$work/files/data.bin
pair "decrypt vs openssl enc ($pairs)" "$pairs" 0 "" -- \
  sh -c "rm -f '$work/openssl.out' && openssl enc -d -aes-128-cbc -K $aes -iv 00000000000000000000000000000000 -nopad -in '$data' -out '$work/openssl.out'" -- \
  sh -c "rm -f '$out' && '$scan' --quiet --decrypt --key '$work/keys/00000000.dky' '$work/files'"
cmp -s "$out" "$work/openssl.out" 2>/dev/null || {
  # openssl's output keeps the padding; sweepkit-scan's ends at the original size.
  head -c "$(stat -c %s "$out")" "$work/openssl.out" | cmp -s - "$out" || echo "WARNING: the two decryptions differ"
}
small_peak=$("$timer" "$scan" --quiet --find-key "$small" --public-key "$work/keys/00000000.pky" | awk '{print $4}')
big_peak=$("$timer" "$scan" --quiet --find-key "$image" --public-key "$work/keys/00000000.pky" | awk '{print $4}')
echo "peak memory of the key search: $small_peak KiB on $((mib / 4)) MiB, $big_peak KiB on $mib MiB"
echo "ratio: sweepkit-scan / baseline wall time per pair; user, cpu: the same for user and user+system time"
