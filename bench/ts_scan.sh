#!/usr/bin/env bash
# The transport-stream scan against its references: `chansweep -ts FILE 0` on the 1 GiB A/V
# stream, and `chansweep -ts FILE 0 DUMP` (with the EPG dump) on the EIT-dense stream, each run
# round-robin with cat, the physical limits (pidcount, sicrc) and the libdvbpsi peer by the
# reference side's peers.sh, which prints min/median times, peak memory and the ratios. Standard
# error goes to /dev/null there. By hand, not in CI.
#
#   bench/ts_scan.sh [-n ROUNDS] [-b BUILD] [WORKDIR]
#
# WORKDIR (default build/bench) receives the streams, made once: av-1g.ts by the reference side's
# make-av-stream.sh (ffmpeg), eit-dense.ts by bench/make_eit_stream.sh (tsgen). The reference side
# is ../shared/bench beside the repository; REFERENCE names another place.
# Needs bash, cc, GNU time, ffmpeg and libdvbpsi-dev (apt-get install ffmpeg libdvbpsi-dev time).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
rounds=5 build="$repo/build"
while getopts n:b: o; do
  case $o in n) rounds=$OPTARG ;; b) build=$(cd "$OPTARG" && pwd) ;; *) sed -n '2,14p' "$0"; exit 2 ;; esac
done
shift $((OPTIND - 1))
work=${1:-$build/bench}
reference=${REFERENCE:-$repo/../shared/bench}
[ -x "$reference/peers.sh" ] || { echo "no reference side at $reference (set REFERENCE)" >&2; exit 2; }
[ -x "$build/chansweep" ] && [ -x "$build/tsgen" ] || { echo "build $build first (chansweep, tsgen)" >&2; exit 2; }
mkdir -p "$work/root"
work=$(cd "$work" && pwd)
[ -s "$work/av-1g.ts" ] || sh "$reference/make-av-stream.sh" "$work"
[ -s "$work/eit-dense.ts" ] || sh "$repo/bench/make_eit_stream.sh" "$work" "$build"

# The scan reads its marker files under a root of its own, not the machine's /config and /tmp.
export CHANSWEEP_ROOT="$work/root"
echo "== A/V stream: chansweep -ts FILE 0"
bash "$reference/peers.sh" -n "$rounds" -t cat,pidcount,sicrc,dvbpsi-epg -p "$build/chansweep -ts {} 0" "$work/av-1g.ts"
echo
echo "== EIT-dense stream: chansweep -ts FILE 0 DUMP"
bash "$reference/peers.sh" -n "$rounds" -t cat,pidcount,sicrc,dvbpsi-epg \
  -p "$build/chansweep -ts {} 0 $work/eit-dense-epg.txt" "$work/eit-dense.ts"
echo
echo "== peak memory of the scan on a stream twice as long (the file size must not matter)"
cat "$work/eit-dense.ts" "$work/eit-dense.ts" >"$work/eit-double.ts"
for f in eit-dense.ts eit-double.ts; do
  /usr/bin/time -o "$work/time.txt" -f "$f: %M KB peak, %e s" "$build/chansweep" -ts "$work/$f" 0 \
    "$work/eit-dense-epg.txt" >/dev/null 2>/dev/null
  cat "$work/time.txt"
done
rm -f "$work/eit-double.ts" "$work/time.txt"
