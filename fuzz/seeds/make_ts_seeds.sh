#!/usr/bin/env bash
# Makes the seed corpus of ts_fuzz (fuzz/corpus/ts/) from the stream descriptions beside this
# script with tsgen (build it first: cmake --build build --target tsgen). Each seed is the flags
# byte of ts_fuzz.cpp, its optional fields, then the stream.
set -euo pipefail
cd "$(dirname "$0")/../.."
tsgen=${TSGEN:-build/tsgen}
out=fuzz/corpus/ts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
for d in fuzz/seeds/*.tsd; do "$tsgen" "$d" "$work/$(basename "$d" .tsd).ts"; done
seed() {  # NAME STREAM PREFIX_BYTES (printf escapes)
  { printf "$3"; cat "$work/$2.ts"; } >"$out/$1"
}
seed dvb_dump dvb_two_services '\x04'
seed dvb_latin1_no_crc dvb_two_services '\x01'
seed dvb_single_service_recorder dvb_two_services '\x08\x01\x01'
seed atsc atsc_channel '\x00'
seed atsc_utf8_no_crc atsc_channel '\x21'
seed paced_limited dvb_paced '\x02\x00\x14'
