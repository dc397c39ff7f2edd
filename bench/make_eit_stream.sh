#!/bin/sh
# make_eit_stream.sh OUTDIR [BUILD]
# Writes OUTDIR/eit-dense.ts with tsgen: the tables of 24 TV services and nothing else, 30 events
# each (720 distinct events over 30 hours, in EIT present/following and schedule tables) sent
# as a carousel every 0.2 s for 520 s, so that about 9 packets in 10 are EIT on PID 0x12 and every
# section repeats some 2600 times; then five EIT sections get a bad CRC. About 300 MB.
# The "EPG-heavy recording" case. Never commit the stream.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [BUILD]" >&2; exit 2; }
out=$1
build=${2:-build}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
tsd="$out/eit-dense.tsd"
{
  echo "transport_stream_id 0x0401"
  echo "original_network_id 0x2000"
  echo "network_name \"Bench Network\""
  echo "tdt"
  echo "duration ${EIT_SECONDS:-520}"
  echo "repeat eit 0.2"
  echo "repeat eit_pf 0.2"
  s=1
  while [ $s -le 24 ]; do
    printf 'service %d\n  type 1\n  name "Bench %d"\n  provider "Bench TV"\n' $((0x100 + s)) $s
    printf '  pmt_pid %d\n  stream 0x02 %d\n  stream 0x04 %d\n' $((0x1000 + s * 16)) $((0x1001 + s * 16)) $((0x1002 + s * 16))
    e=1
    while [ $e -le 30 ]; do
      printf '  event %d\n    start +%d\n    duration 01:00:00\n' $e $(((e - 1) * 3600))
      printf '    short eng "Programme %d of service %d" "What happens in programme %d: a description of some length, as broadcasters send it."\n' $e $s $e
      e=$((e + 1))
    done
    s=$((s + 1))
  done
} >"$tsd"
"$build/tsgen" "$tsd" "$out/eit-dense.ts"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
cc -O2 -o "$tmp/flip_eit_crc" "$here/flip_eit_crc.c"
"$tmp/flip_eit_crc" "$out/eit-dense.ts" 5
ls -l "$out/eit-dense.ts"
