#!/usr/bin/env bash
# Hostile input at scale: "chansweep -ts" on a file of random bytes (2 GiB by default), read to
# its end and with a byte limit, and on a stream of random packets in sync on the PAT and SI PIDs
# (random sections, continuity and lengths for the demultiplexer and the parser); on a flood of
# valid EIT sections with distinct service and event ids (8 x 60,000 sections, about 270 MB,
# bench/eit_flood.c); and the satellite-list form on a 50 MB satellites.xml (433,296
# transponders). Checks that each run ends with the status it should and no output line, that the
# byte limit stops the reading, that memory stays flat and that every run's peak stays under
# 64 MiB; prints each one's time beside cat's on the same file and its peak memory. Run by hand.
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
here=$(cd "$(dirname "$0")" && pwd)

echo "writing the EIT flood and the 50 MB satellite list"
cc -O2 -o "$work/eit_flood" "$here/eit_flood.c"
"$work/eit_flood" "$work/flood.ts" 8 60000
awk 'BEGIN {
  print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  print "<satellites>"
  for (s = 0; s < 96; s++) {
    printf "  <sat name=\"Satellite %d\" flags=\"0\" position=\"%d\">\n", s, s * 10
    for (t = 0; t < 4513; t++)
      printf "    <transponder frequency=\"%d\" symbol_rate=\"27500000\" polarization=\"%d\" fec_inner=\"3\" system=\"0\" modulation=\"1\"/>\n", 10700000 + t * 400, t % 2
    print "  </sat>"
  }
  print "</satellites>"
}' >"$work/satellites.xml"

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

# The runs read from the page cache; cat's time on the same file is the reference.
cat "$work/random.ts" "$work/packets.ts" "$work/flood.ts" "$work/satellites.xml" >/dev/null
cat_time() {
  /usr/bin/time -f '%e' -o "$work/cat.time" cat "$1" >/dev/null
  cat "$work/cat.time"
}
cat_seconds=$(cat_time "$work/random.ts")
flood_cat=$(cat_time "$work/flood.ts")
sat_cat=$(cat_time "$work/satellites.xml")

failed=0
# run NAME STATUS ARGS...: runs chansweep, expecting the exit status; keeps its peak memory (KiB)
# and seconds, and checks the peak against the 64 MiB goal.
run() {
  local name=$1 expected=$2
  shift 2
  /usr/bin/time -f '%M %e' -o "$work/$name.time" "$chansweep" "$@" >"$work/$name.out" 2>"$work/$name.err" && status=0 || status=$?
  read -r rss_kib seconds < <(tail -n 1 "$work/$name.time")
  if [ "$status" != "$expected" ]; then
    echo "$name: exit status $status (expected $expected); last lines of standard error:"
    tail -n 5 "$work/$name.err"
    failed=1
  fi
  if [ "$rss_kib" -ge 65536 ]; then
    echo "$name: peak memory $rss_kib KiB, not under 64 MiB"
    failed=1
  fi
  if [ -s "$work/$name.out" ]; then
    echo "$name: unexpected output lines:"
    head -n 5 "$work/$name.out"
    failed=1
  fi
}

run whole 0 -ts "$work/random.ts" 0
whole_rss=$rss_kib whole_seconds=$seconds
run limited 0 -ts "$work/random.ts" 1000000
limited_rss=$rss_kib
run packets 0 -ts "$work/packets.ts" 0
packets_rss=$rss_kib packets_seconds=$seconds
run flood 0 -ts "$work/flood.ts" 0
flood_rss=$rss_kib flood_seconds=$seconds
if ! grep -q "\[epg_cache\] more than 200000 programs or 32 MiB" "$work/flood.err"; then
  echo "flood: the EPG cache's bound was not reached"
  failed=1
fi
# The satellite list is refused before it is read: the form ends with status 1.
run satellites 1 ds3000_and_ts2022 UNIVERSAL "$work/satellites.xml"
sat_rss=$rss_kib sat_seconds=$seconds
if ! grep -q "is larger than" "$work/satellites.err"; then
  echo "satellites: the list was not refused by its size"
  failed=1
fi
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
awk -v fs="$flood_seconds" -v fc="$flood_cat" -v fr="$flood_rss" -v ss="$sat_seconds" -v sc="$sat_cat" -v sr="$sat_rss" \
    -v fm="$(($(stat -c %s "$work/flood.ts") / 1048576))" -v sm="$(($(stat -c %s "$work/satellites.xml") / 1048576))" 'BEGIN {
  printf "EIT flood, %d MiB: %.2f s, cat %.2f s, chansweep/cat %.1f, peak memory %.1f MiB\n", fm, fs, fc, (fc > 0 ? fs / fc : 0), fr / 1024
  printf "satellite list, %d MiB: %.2f s, cat %.2f s, peak memory %.1f MiB\n", sm, ss, sc, sr / 1024
}'
echo "standard error: $(wc -l <"$work/whole.err") lines (bytes), $(wc -l <"$work/packets.err") lines (packets), $(wc -l <"$work/flood.err") lines (flood)"
echo "sections refused for their CRC in the packets: $(grep -c 'CRC Error' "$work/packets.err" || true)"
[ "$failed" = 0 ] && echo "ok" || echo "FAILED"
exit "$failed"
