#!/bin/sh
# Builds everything for another processor with Debian's cross compiler and runs the whole suite
# under qemu-user: mipsel is the box's own (32-bit little-endian MIPS), s390x a big-endian one.
# Then `chansweep -ts` on the bundled sample must print the same lines and write the same EPG dump
# as the native build in NATIVE_BUILD (default build/, built first when missing).
# Usage: scripts/cross-test.sh ARCH [NATIVE_BUILD]
set -eu
arch=${1:?usage: scripts/cross-test.sh mipsel|s390x [NATIVE_BUILD]}
native=${2:-build}
cd "$(dirname "$0")/.."
./scripts/install-deps.sh "$arch"
build=build-$arch
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$arch-linux-gnu.cmake" \
  -DCHANSWEEP_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error

[ -x "$native/chansweep" ] || make build BUILD="$native"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sample() {  # NAME PROGRAM...: the sample scan's lines and EPG dump under scratch/NAME
  name=$1
  shift
  mkdir -p "$scratch/$name/root"
  CHANSWEEP_ROOT="$scratch/$name/root" CHANSWEEP_CLOCK=virtual "$@" -ts "$native/samples/sample.ts" 0 \
    "$scratch/$name/epg.txt" >"$scratch/$name/out.txt" 2>"$scratch/$name/log.txt"
}
sample native "$native/chansweep"
sample "$arch" "qemu-$arch" "$build/chansweep"
cmp "$scratch/native/out.txt" "$scratch/$arch/out.txt"
cmp "$scratch/native/epg.txt" "$scratch/$arch/epg.txt"
cmp "$native/samples/sample.ts" "$build/samples/sample.ts"
echo "$arch: the suite passes; the sample's $(wc -l <"$scratch/$arch/out.txt") lines, EPG dump and stream are as natively"
