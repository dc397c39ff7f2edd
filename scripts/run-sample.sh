#!/bin/sh
# The main job on the bundled sample: scans the stream tsgen made from samples/sample.tsd, prints
# its channels (test lines, as for any recording) and dumps its EPG. The log goes to a file.
set -eu
build=${1:-build}
root="$build/sample-root"  # CHANSWEEP_ROOT: the scan reads its marker files there, not in /config or /tmp
mkdir -p "$root"
echo "chansweep -ts $build/samples/sample.ts 0 $build/sample-epg.txt" >&2
CHANSWEEP_ROOT="$root" "$build/chansweep" -ts "$build/samples/sample.ts" 0 "$build/sample-epg.txt" \
  2>"$build/sample.log"
echo "EPG dump: $build/sample-epg.txt; log: $build/sample.log" >&2
