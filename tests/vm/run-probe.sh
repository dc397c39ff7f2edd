#!/usr/bin/env bash
# Proves the VM harness end to end: builds the kernel once into the cache, the probe and an
# initramfs holding it, boots once, and checks what the probe saw of the virtual DVB adapter.
# Usage: tests/vm/run-probe.sh [CACHE_DIR]   (default $VM_CACHE, else build-vm/ at the
#        repository's root); VM_ACCEL as for run-vm.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cache=${1:-${VM_CACHE:-$repo/build-vm}}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

kernel=$("$here/build-kernel.sh" "$cache/kernel")
"$here/need-packages.sh" gcc libc6-dev linux-libc-dev
gcc -static -O2 -Wall -Wextra -Werror -o "$cache/vidtv_probe" "$here/vidtv_probe.c"
cat >"$cache/probe.sh" <<'EOF'
vidtv_probe
EOF
"$here/make-initramfs.sh" -o "$cache/probe.cpio.gz" -s "$cache/probe.sh" -a "$cache/vidtv_probe:/bin/vidtv_probe"

status=0
"$here/run-vm.sh" -k "$kernel" -i "$cache/probe.cpio.gz" -o "$cache/probe" -t 120 || status=$?
echo
output=$cache/probe/results/output.txt
[ -f "$output" ] || { echo "run-probe: the VM brought back no output (status $status)"; echo "vm-probe: 0 passed, 1 failed"; exit 1; }

. "$here/checks.sh"
# The probe's lines from "tune LABEL" to the next tune.
block() { awk -v label="tune $1" 'index($0, label) == 1 { on = 1; print; next } /^tune / { on = 0 } on' "$output"; }
has() { grep -qE -- "$2" <<<"$1"; }
check "the probe exited with status 0" [ "$status" = 0 ]
check "the front end is vidtv's" grep -qx "frontend: Dummy demod for DVB-T/T2/C/S/S2" "$output"
check "DVB API 5.11" grep -qx "api: 5.11" "$output"
check "delivery systems DVB-T, T2, C, S, S2" grep -qx "delivery systems: DVBT DVBT2 DVBC_ANNEX_A DVBS DVBS2" "$output"
for label in "DVB-T 474000000" "DVB-S 11362 MHz"; do
  b=$(block "$label")
  check "$label: locks" has "$b" "^  lock after [0-9]+ ms \(status 0x1f\)$"
  check "$label: packets, all with a sync byte" has "$b" "^  stream: [1-9][0-9]* packets in [0-9]+ ms \([0-9]+/s\), 0 without sync byte$"
  check "$label: PAT of ts_id 0x4081 with program 0x0880" has "$b" "^  pat: ts_id 0x4081 crc ok programs .*0x0880->pid"
  check "$label: SDT names service 0x0880 Beethoven" has "$b" "^  sdt: service 0x0880 type 0x02 name \"Beethoven\""
done
b=$(block "DVB-T 482000000")
check "DVB-T 482000000: no lock" has "$b" "^  no lock after [0-9]+ ms \(status 0x00\)$"
check "DVB-T 482000000: no packets" has "$b" "^  stream: 0 packets"

echo "vm-probe: $passed passed, $failed failed"
[ "$failed" = 0 ]
