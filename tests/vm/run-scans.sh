#!/usr/bin/env bash
# Boots the test VM once with vidtv and runs the scans of scans.sh with a native build of
# chansweep and its linux_dvb driver, then checks what they left with check-scans.sh.
# Usage: tests/vm/run-scans.sh [BUILD] [CACHE_DIR]
#   BUILD      a native build of chansweep (default build/ at the repository's root; built when
#              it has no chansweep yet)
#   CACHE_DIR  where the kernel is built once and the run's files go (default $VM_CACHE, else
#              build-vm/ at the repository's root); VM_ACCEL as for run-vm.sh
# Ends with "vm-scans: N passed, N failed, N skipped" and exit status 0 when nothing failed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build}
cache=${2:-${VM_CACHE:-$repo/build-vm}}
[ -x "$build/chansweep" ] || make -C "$repo" build BUILD="$build"
build=$(cd "$build" && pwd)
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

kernel=$("$here/build-kernel.sh" "$cache/kernel")

# vidtv locks on these frequencies only: DVB-T at 474 MHz and at 479 MHz (on the 6 MHz raster of
# the terrestrial preset), DVB-C at 474 and 490 MHz, DVB-S at 11362 MHz (low band of a universal
# LNB) and 12000 MHz (high band).
vidtv="dvb_vidtv_bridge.vidtv_valid_dvb_t_freqs=474000000,479000000"
vidtv="$vidtv dvb_vidtv_bridge.vidtv_valid_dvb_c_freqs=474000000,490000000"
vidtv="$vidtv dvb_vidtv_bridge.vidtv_valid_dvb_s_freqs=11362000,12000000"

stage=$cache/scans-stage
rm -rf "$stage"
mkdir -p "$stage/fconfig" "$stage/regions"
echo "hardware_id.0 = linux_dvb" >"$stage/fconfig/dvb_hardware_config.txt"
printf 'A 479000000 8VSB\nA 609000000 QAM256\n' >"$stage/regions/atsc"
adds=(-a "$build/chansweep:/bin/chansweep" -a "$stage/fconfig:/fconfig" -a "$stage/regions:/regions")
[ ! -x "$build/chansweep-export" ] || adds+=(-a "$build/chansweep-export:/bin/chansweep-export")
"$here/make-initramfs.sh" -o "$cache/scans.cpio.gz" -s "$here/scans.sh" "${adds[@]}"

status=0
"$here/run-vm.sh" -k "$kernel" -i "$cache/scans.cpio.gz" -o "$cache/scans" -t 300 -a "$vidtv" || status=$?
echo
[ "$status" = 0 ] || echo "run-scans: the VM ended with status $status"
"$here/check-scans.sh" "$cache/scans/results" && [ "$status" = 0 ]
