#!/usr/bin/env bash
# Hostile input at scale: "chansweep -ts" on a file of random bytes (2 GiB by default), read to
# its end and with a byte limit, and on a stream of random packets in sync on the PAT and SI PIDs
# (random sections, continuity and lengths for the demultiplexer and the parser). Checks that
# each scan ends with status 0 and no output line, that the byte limit stops the reading, and that
# memory stays flat; prints the read rates and the peak memory per stream size. Run by hand.
# Usage: bench/hostile_random.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
build=${1:-build}
size_mib=${2:-2048}
chansweep=$(cd "$build" && pwd)/chansweep
[ -x "$chansweep" ] || { echo "no chansweep in $build" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hostile_random-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/rootfs/tmp" "$work/rootfs/config" "$work/rootfs/fconfig" "$work/rootfs/dev"
export CHANSWEEP_ROOT=$work/rootfs CHANSWEEP_CLOCK=virtual

echo "writing $size_mib MiB of random bytes, and as many in random packets"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/random.ts"
# Each 188 bytes become a packet: sync byte, a PID among 0x00, 0x10, 0x11, 0x12 and 0x14, the
# random payload-unit-start bit and continuity counter, payload only; the rest stays random.
perl -e 'my @pids = (0x00, 0x10, 0x11, 0x12, 0x14);
  binmode STDIN; binmode STDOUT;
  while (read(STDIN, $p, 188) == 188) {
    my $b1 = ord(substr($p, 1, 1));
    substr($p, 0, 4) = pack("CnC", 0x47, (($b1 & 0x40) << 8) | $pids[$b1 % 5], 0x10 | (ord(substr($p, 3, 1)) & 0x0F));
    print $p;
  }' <"$work/random.ts" >"$work/packets.ts"

# Both scans read from the page cache; cat's time on the same file is the reference.
cat "$work/random.ts" "$work/packets.ts" >/dev/null
/usr/bin/time -f '%e' -o "$work/cat.time" cat "$work/random.ts" >/dev/null
cat_seconds=$(cat "$work/cat.time")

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
run packets -ts "$work/packets.ts" 0
packets_rss=$rss_kib packets_seconds=$seconds
if ! grep -q "File Read Limit reached" "$work/limited.err"; then
  echo "limited: the byte limit did not stop the reading"
  failed=1
fi
# Memory must not grow with the stream: allow twice the short run's peak and 16 MiB of slack.
for rss in "$whole_rss" "$packets_rss"; do
  if [ "$rss" -gt $((2 * limited_rss + 16384)) ]; then
    echo "peak memory grows with the stream: $rss KiB against $limited_rss KiB for 1 MB"
    failed=1
  fi
done

awk -v mib="$size_mib" -v s="$whole_seconds" -v r="$whole_rss" -v lr="$limited_rss" \
    -v ps="$packets_seconds" -v pr="$packets_rss" -v c="$cat_seconds" 'BEGIN {
  printf "cat, %d MiB: %.2f s\n", mib, c
  printf "random bytes, %d MiB: %.2f s, %.1f MiB/s, chansweep/cat %.2f\n", mib, s, (s > 0 ? mib / s : 0), (c > 0 ? s / c : 0)
  printf "random packets, %d MiB: %.2f s, %.1f MiB/s, chansweep/cat %.2f\n", mib, ps, (ps > 0 ? mib / ps : 0), (c > 0 ? ps / c : 0)
  printf "peak memory: %.1f MiB (bytes) and %.1f MiB (packets) against %.1f MiB for 1 MB (ratios %.2f, %.2f)\n",
         r / 1024, pr / 1024, lr / 1024, (lr > 0 ? r / lr : 0), (lr > 0 ? pr / lr : 0)
}'
echo "standard error: $(wc -l <"$work/whole.err") lines (bytes), $(wc -l <"$work/packets.err") lines (packets)"
echo "sections refused for their CRC in the packets: $(grep -c 'CRC Error' "$work/packets.err" || true)"
[ "$failed" = 0 ] && echo "ok" || echo "FAILED"
exit "$failed"
