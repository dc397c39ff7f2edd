#!/usr/bin/env bash
# The demultiplexer's random-bytes run on a large file (default 1 GiB): the file is fed through
# the media SDK stand-in as the acquisition feeds a recording, and its time is compared with
# cat reading the same file. Prints both times and their ratio. By hand, not in CI.
# Usage: bench/demux_random.sh [BUILD_DIR] [MIB]   (JOBS: build jobs, default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-1024}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target chansweep_tests >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/demux_random.XXXXXX")
trap 'rm -rf "$work"' EXIT
file="$work/random.ts"
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$file"
cat "$file" >/dev/null  # both runs read from the page cache

now() { date +%s%N; }
start=$(now)
cat "$file" >/dev/null
cat_ns=$(($(now) - start))

start=$(now)
CHANSWEEP_DEMUX_RANDOM_FILE="$file" TMPDIR="$work" \
  "$build/tests/chansweep_tests" --gtest_filter=MediaSdkFile.RandomBytesAreReadToTheirEnd --gtest_brief=1
demux_ns=$(($(now) - start))

awk -v c="$cat_ns" -v d="$demux_ns" -v m="$mib" 'BEGIN {
  printf "%d MiB: cat %.3f s, demux %.3f s (%.0f MiB/s), demux/cat %.2f\n", m, c / 1e9, d / 1e9, m / (d / 1e9), d / c
}'
