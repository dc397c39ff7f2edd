#!/usr/bin/env bash
# Hostile input at scale: "chansweep -ts" on a file of random bytes (2 GiB by default), read to
# its end and with a byte limit. Checks that the scan ends with status 0 and no output line, that
# the byte limit stops the reading, and that memory stays flat; prints the read rate and the peak
# memory per stream size. Run by hand (not in CI).
# Usage: bench/hostile_random.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
build=${1:-build}
size_mib=${2:-2048}
chansweep=$(cd "$build" && pwd)/chansweep
[ -x "$chansweep" ] || { echo "no chansweep in $build" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hostile_random-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/tmp" "$work/root/config" "$work/root/fconfig" "$work/root/dev"
export CHANSWEEP_ROOT=$work/root CHANSWEEP_CLOCK=virtual

echo "writing $size_mib MiB of random bytes"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/random.ts"

failed=0
# run NAME ARGS...: runs chansweep, keeps status, peak memory (KiB) and seconds.
run() {
  local name=$1
  shift
  /usr/bin/time -f '%M %e' -o "$work/$name.time" "$chansweep" "$@" >"$work/$name.out" 2>"$work/$name.err" && status=0 || status=$?
  read -r rss_kib seconds <"$work/$name.time"
  if [ "$status" != 0 ]; then
    echo "$name: exit status $status (expected 0); last lines of standard error:"
    tail -n 5 "$work/$name.err"
    failed=1
  fi
  if [ -s "$work/$name.out" ]; then
    echo "$name: unexpected output lines:"
    head -n 5 "$work/$name.out"
    failed=1
  fi
}

run whole -ts "$work/random.ts" 0
whole_rss=$rss_kib whole_seconds=$seconds
run limited -ts "$work/random.ts" 1000000
limited_rss=$rss_kib
if ! grep -q "File Read Limit reached" "$work/limited.err"; then
  echo "limited: the byte limit did not stop the reading"
  failed=1
fi
# Memory must not grow with the stream: allow twice the short run's peak and 16 MiB of slack.
if [ "$whole_rss" -gt $((2 * limited_rss + 16384)) ]; then
  echo "whole: peak memory grows with the stream"
  failed=1
fi

awk -v mib="$size_mib" -v s="$whole_seconds" -v r="$whole_rss" -v lr="$limited_rss" 'BEGIN {
  printf "random file of %d MiB read in %.1f s: %.1f MiB/s\n", mib, s, (s > 0 ? mib / s : 0)
  printf "peak memory: %.1f MiB for the whole file, %.1f MiB for 1 MB of it (ratio %.2f)\n",
         r / 1024, lr / 1024, (lr > 0 ? r / lr : 0)
}'
echo "standard error: $(wc -l <"$work/whole.err") lines for the whole file"
[ "$failed" = 0 ] && echo "ok" || echo "FAILED"
exit "$failed"
