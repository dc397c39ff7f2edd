#!/usr/bin/env bash
# Boots the test kernel with an initramfs from make-initramfs.sh under qemu, waits for the
# script inside to end (bounded), and brings back what it left in /out.
#
# Usage: tests/vm/run-vm.sh -k BZIMAGE -i INITRAMFS -o OUTDIR [-t SECONDS] [-a KERNEL_ARGS] [-m MEM]
#   -o OUTDIR  receives results/ (the files of /out, output.txt among them) and console.log
#              (the serial console: kernel log, init's lines and the script's output)
#   -t SECONDS the whole run's limit (default 120)
#   -a ARGS    appended to the kernel command line, e.g. dvb_vidtv_bridge.mock_tune_delay_msec=50
#   -m MEM     guest memory (default 256M)
# VM_ACCEL=auto (default) tries KVM when /dev/kvm can be opened and falls back to TCG when the
# kernel does not reach init under it within VM_KVM_BOOT_SECONDS (default 10) or KVM reports an
# internal error; kvm or tcg forces one.
#
# Prints the script's output on standard output. Exit status: the script's own, or 124 when the
# run hit its limit, 125 when the VM ended without a status (qemu or kernel trouble, a missing
# port); the console log's path is printed then.
set -euo pipefail
usage() {
  echo "usage: $0 -k BZIMAGE -i INITRAMFS -o OUTDIR [-t SECONDS] [-a KERNEL_ARGS] [-m MEM]" >&2
  exit 2
}
say() { echo "run-vm: $*" >&2; }

kernel="" initrd="" out="" limit=120 extra="" mem=256M
while getopts "k:i:o:t:a:m:" opt; do
  case $opt in
    k) kernel=$OPTARG ;;
    i) initrd=$OPTARG ;;
    o) out=$OPTARG ;;
    t) limit=$OPTARG ;;
    a) extra=$OPTARG ;;
    m) mem=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] && [ -n "$kernel" ] && [ -n "$initrd" ] && [ -n "$out" ] || usage
[ -f "$kernel" ] || { say "no kernel $kernel"; exit 2; }
[ -f "$initrd" ] || { say "no initramfs $initrd"; exit 2; }
[[ $limit =~ ^[1-9][0-9]*$ ]] || { say "-t takes a whole number of seconds, not '$limit'"; exit 2; }
[[ ${VM_KVM_BOOT_SECONDS:-1} =~ ^[1-9][0-9]*$ ]] || { say "VM_KVM_BOOT_SECONDS is a whole number of seconds"; exit 2; }
accel=${VM_ACCEL:-auto}
kvm_boot=${VM_KVM_BOOT_SECONDS:-10}
case $accel in auto|kvm|tcg) ;; *) say "VM_ACCEL is auto, kvm or tcg, not '$accel'"; exit 2 ;; esac

"$(dirname "$0")/need-packages.sh" qemu-system-x86

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/results" "$out/results.tar" "$out"/console*.log
mkdir "$out/results"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# init's own lines come through printk, so they carry its timestamp, unlike the script's output
# on the same console; the serial console ends lines with CR LF.
marks() { tr -d '\r' <"$log" | grep -oE "\] vm: $1" || true; }
marked() { [ -n "$(marks "$1")" ]; }
qemu_pid=""
trap '[ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true' EXIT

# boot ACCEL LOG BOOT_LIMIT_MS: runs the VM once; sets rc (qemu's exit status, or "timeout" or
# "noboot") and the milliseconds to init and to the end.
boot() {
  local mode=$1 log=$2 boot_limit=$3 args
  args=(-nodefaults -nographic -no-reboot -monitor none -m "$mem" -smp 1
    -kernel "$kernel" -initrd "$initrd"
    -append "console=ttyS0 panic=-1 printk.devkmsg=on $extra"
    -serial "file:$log"
    -device isa-debug-exit,iobase=0xf4,iosize=0x04
    -device virtio-serial-pci
    -chardev "file,id=vmresults,path=$out/results.tar"
    -device virtserialport,chardev=vmresults,name=vm-results)
  if [ "$mode" = kvm ]; then args+=(-accel kvm -cpu host); else args+=(-accel tcg); fi
  : >"$log"
  rm -f "$out/results.tar"
  local start end booted=""
  start=$(now_ms)
  end=$((start + limit * 1000))
  qemu-system-x86_64 "${args[@]}" </dev/null >"$log.qemu" 2>&1 &
  qemu_pid=$!
  rc=""
  while kill -0 "$qemu_pid" 2>/dev/null; do
    local t
    t=$(now_ms)
    if [ -z "$booted" ] && marked "init started"; then
      booted=$((t - start))
    fi
    # A KVM that cannot run the guest says so and leaves qemu waiting.
    if [ -z "$booted" ] && [ $((t - start)) -ge "$boot_limit" ]; then
      rc=noboot
    elif [ "$mode" = kvm ] && grep -q "KVM internal error" "$log.qemu"; then
      rc=noboot
    elif [ "$t" -ge "$end" ]; then
      rc=timeout
    fi
    if [ -n "$rc" ]; then
      kill "$qemu_pid" 2>/dev/null || true
      wait "$qemu_pid" 2>/dev/null || true
      break
    fi
    sleep 0.05
  done
  if [ -z "$rc" ]; then
    rc=0
    wait "$qemu_pid" || rc=$?
  fi
  qemu_pid=""
  [ -n "$booted" ] || marked "init started" || { [ "$rc" = timeout ] || rc=noboot; }
  init_ms=${booted:-?}
  total_ms=$(($(now_ms) - start))
  # qemu's own complaints (a KVM that refuses, a bad option) belong in the log too.
  cat "$log.qemu" >>"$log"
  rm -f "$log.qemu"
}

log=$out/console.log
mode=tcg
if [ "$accel" != tcg ]; then
  if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    mode=kvm
  elif [ "$accel" = kvm ]; then
    say "VM_ACCEL=kvm but /dev/kvm cannot be opened"
    exit 125
  fi
fi
if [ "$mode" = kvm ]; then
  boot kvm "$log" $((kvm_boot * 1000))
  if [ "$rc" = noboot ] && [ "$accel" = auto ]; then
    mv "$log" "$out/console-kvm.log"
    say "KVM could not run the kernel (see $out/console-kvm.log); trying TCG"
    mode=tcg
  fi
fi
[ "$mode" = tcg ] && boot tcg "$log" $((limit * 1000))

status_line=$(marks "test exited with status [0-9]+" | head -n 1)
case $rc in
  timeout)
    say "$mode: no end within $limit s; console log: $log"
    exit 124 ;;
  noboot)
    say "$mode: the kernel did not reach init; console log: $log"
    exit 125 ;;
esac
if [ -z "$status_line" ] || ! marked "results sent"; then
  say "$mode: the VM ended (qemu status $rc) without reporting a status; console log: $log"
  marks "error.*" >&2
  exit 125
fi
status=${status_line##* }
# isa-debug-exit makes qemu exit with (byte << 1) | 1; the byte is the status, capped at 127.
expected=$(((status > 127 ? 127 : status) * 2 + 1))
if [ "$rc" != "$expected" ]; then
  say "$mode: the test said status $status but qemu exited with $rc; console log: $log"
  exit 125
fi
if ! tar -x -f "$out/results.tar" -C "$out/results"; then
  say "$mode: the results archive $out/results.tar cannot be unpacked; console log: $log"
  exit 125
fi
rm -f "$out/results.tar"
cat "$out/results/output.txt"
say "$mode: init after $init_ms ms, ended after $total_ms ms, status $status; results in $out/results"
exit "$status"
