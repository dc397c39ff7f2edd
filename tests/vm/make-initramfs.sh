#!/usr/bin/env bash
# Builds the test VM's initramfs (gzip'd newc cpio): busybox, the files given with -a (a
# dynamically linked program brings its shared libraries and the ELF loader, as ldd finds them),
# and an /init that runs SCRIPT with busybox sh and sends what it left in /out back to the host.
#
# Usage: tests/vm/make-initramfs.sh -o IMAGE -s SCRIPT [-a HOST[:GUEST]]...
#   -o IMAGE   the archive to write
#   -s SCRIPT  shell script run inside as `sh /vm/test.sh`, in /out, with VM_OUT=/out
#   -a HOST[:GUEST]  a file or directory of the host put at GUEST in the image
#              (default /bin/NAME); may be repeated
#
# Inside the VM the script's standard output and error go to /out/output.txt and to the
# console; everything under /out comes back to the host (see run-vm.sh), and the script's exit
# status becomes the VM's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { echo "usage: $0 -o IMAGE -s SCRIPT [-a HOST[:GUEST]]..." >&2; exit 2; }
die() { echo "make-initramfs: $*" >&2; exit 1; }

image="" script="" adds=()
while getopts "o:s:a:" opt; do
  case $opt in
    o) image=$OPTARG ;;
    s) script=$OPTARG ;;
    a) adds+=("$OPTARG") ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] && [ -n "$image" ] && [ -n "$script" ] || usage
[ -f "$script" ] || die "no script $script"

"$here/need-packages.sh" busybox-static cpio gzip gcc libc6-dev

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,proc,sys,tmp,out,vm}

cp /bin/busybox "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list-full); do
  [ -e "$root/$applet" ] || ln -s /bin/busybox "$root/$applet"
done
gcc -static -Os -s -o "$root/vm/debug_exit" "$here/debug_exit.c"

# Libraries outside the loader's default directories (a build tree's own, found through
# RUNPATH) are found inside through LD_LIBRARY_PATH, since GUEST may differ from HOST.
libdirs=""
put() {  # HOST GUEST: copies one file, following symlinks, replacing whatever GUEST was
  mkdir -p "$root$(dirname "$2")"
  rm -f "$root$2"
  cp -L --preserve=mode "$1" "$root$2"
}
add_libraries() {  # PROGRAM
  local out line path
  # ldd says "not a dynamic executable" for static programs and for files that are not ELF.
  out=$(ldd "$1" 2>/dev/null) || return 0
  while read -r line; do
    case $line in
      *"=> not found"*) die "$1 needs ${line%% =>*}, which ldd cannot find" ;;
      *"=> /"*) path=${line#*=> }; path=${path%% (*} ;;
      /*) path=${line%% (*} ;;
      *) continue ;;
    esac
    put "$path" "$path"
    case $(dirname "$path") in
      /lib|/lib64|/usr/lib|/lib/x86_64-linux-gnu|/usr/lib/x86_64-linux-gnu) ;;
      *) case ":$libdirs:" in *":$(dirname "$path"):"*) ;; *) libdirs=$libdirs:$(dirname "$path") ;; esac ;;
    esac
  done <<<"$out"
}
for add in ${adds[@]+"${adds[@]}"}; do
  host=${add%%:*}
  guest=${add#*:}
  [ "$guest" != "$add" ] || guest=/bin/$(basename "$host")
  case $guest in /*) ;; *) die "-a $add: the path inside must be absolute" ;; esac
  if [ -d "$host" ]; then
    mkdir -p "$root$guest"
    cp -a "$host/." "$root$guest/"
  elif [ -f "$host" ]; then
    put "$host" "$guest"
    [ -x "$host" ] && add_libraries "$host"
  else
    die "-a $add: no file or directory $host"
  fi
done
[ -z "$libdirs" ] || echo "export LD_LIBRARY_PATH=${libdirs#:}" >"$root/vm/env"

cp "$script" "$root/vm/test.sh"
cat >"$root/init" <<'EOF'
#!/bin/sh
# Lines for run-vm.sh go through /dev/kmsg: printk writes the serial console synchronously,
# so they are all out before the VM ends.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin HOME=/ VM_OUT=/out
mount -t devtmpfs devtmpfs /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
say() { echo "vm: $*" >/dev/kmsg; }
[ -f /vm/env ] && . /vm/env
say "init started"
cd /out
set -o pipefail
sh /vm/test.sh </dev/null 2>&1 | tee /out/output.txt >/dev/console
status=$?
say "test exited with status $status"
# The port's name comes from the host a moment after the device appears.
port=""
tries=0
while [ -z "$port" ] && [ $tries -lt 100 ]; do
  for d in /sys/class/virtio-ports/*; do
    [ "$(cat "$d/name" 2>/dev/null)" = vm-results ] && port=/dev/${d##*/}
  done
  [ -n "$port" ] || { sleep 0.05; tries=$((tries + 1)); }
done
if [ -z "$port" ]; then
  say "error: no virtio port named vm-results"
elif ! tar -c -f - -C /out . >"$port"; then
  say "error: sending the results to $port failed"
else
  say "results sent"
  /vm/debug_exit "$status"
fi
reboot -f
EOF
chmod 755 "$root/init" "$root/vm/test.sh"

# /dev/console must be in the archive: the kernel opens it for init before devtmpfs is
# mounted. A newc entry is plain text, so it is written here and no mknod (nor root) is needed.
newc() {  # NAME MODE RDEVMAJOR RDEVMINOR
  local size=$((${#1} + 1))
  printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X' \
    0 "$2" 0 0 1 0 0 0 0 "$3" "$4" "$size" 0
  printf '%s\0' "$1"
  head -c $(((4 - (110 + size) % 4) % 4)) /dev/zero
}
mkdir -p "$(dirname "$image")"
{
  newc dev $((0040755)) 0 0
  newc dev/console $((0020600)) 5 1
  newc TRAILER!!! 0 0 0
  (cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --reproducible --quiet)
} | gzip -n >"$image.tmp"
mv "$image.tmp" "$image"
echo "make-initramfs: $image ($(du -k "$image" | cut -f1) KiB)" >&2
