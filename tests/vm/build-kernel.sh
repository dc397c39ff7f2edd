#!/bin/sh
# Builds the test VM's kernel from Debian's linux-source: tinyconfig plus kernel.config beside
# this script, everything built in. Prints the bzImage's path on standard output; the build's
# own output goes to OUTDIR/build.log. A second run with the same fragment and the same
# linux-source returns at once; a changed fragment reconfigures and rebuilds incrementally.
# Usage: tests/vm/build-kernel.sh OUTDIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
fragment=$here/kernel.config
mkdir -p "$1"
out=$(cd "$1" && pwd)
log=$out/build.log

# xz unpacks the tarball; flex and bison build kconfig; bc computes the timer constants;
# objtool, which x86-64 always builds, reads ELF through libelf.
packages="linux-source build-essential xz-utils flex bison bc libelf-dev"
"$here/need-packages.sh" $packages

# The newest tarball when several linux-source-X.Y packages are installed.
tarball=$(ls /usr/src/linux-source-*.tar.xz 2>/dev/null | sort -V | tail -n 1)
[ -n "$tarball" ] || { echo "build-kernel: no /usr/src/linux-source-*.tar.xz after installing linux-source" >&2; exit 1; }
package=$(basename "$tarball" .tar.xz)
version=$(dpkg-query -W -f='${Version}' "$package")
src=$out/$package
image=$src/arch/x86/boot/bzImage
stamp=$out/built.stamp
want="$package $version $(sha256sum <"$fragment" | cut -d' ' -f1)"

if [ -f "$image" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "$image"
  exit 0
fi
rm -f "$stamp"

# A tree from another version of the package, or a half-unpacked one, is thrown away whole.
if [ "$(cat "$out/unpacked.stamp" 2>/dev/null)" != "$package $version" ]; then
  echo "build-kernel: unpacking $tarball ($version)" >&2
  rm -rf "$src" "$out/unpacked.stamp"
  tar -xf "$tarball" -C "$out"
  echo "$package $version" >"$out/unpacked.stamp"
fi

jobs=$(nproc)
echo "build-kernel: configuring and building with $jobs jobs (log: $log)" >&2
start=$(date +%s)
fail() {
  echo "build-kernel: $1 failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
: >"$log"
(
  cd "$src"
  make tinyconfig
  scripts/kconfig/merge_config.sh -m -O . .config "$fragment"
  make olddefconfig
) >>"$log" 2>&1 || fail "configuring"

# A dependency that is missing, or a name that kconfig does not know, silently drops an option.
dropped=""
while IFS= read -r line; do
  case $line in
    CONFIG_*=*) grep -qx -- "$line" "$src/.config" || dropped="$dropped  $line
" ;;
    "# CONFIG_"*" is not set")
      name=${line#"# "}
      name=${name%" is not set"}
      ! grep -q "^$name=" "$src/.config" || dropped="$dropped  $line
" ;;
  esac
done <"$fragment"
if [ -n "$dropped" ]; then
  echo "build-kernel: these options of $fragment are not in the resulting .config (a dependency is missing or the name is wrong):" >&2
  printf '%s' "$dropped" >&2
  exit 1
fi

(cd "$src" && make -j"$jobs" bzImage) >>"$log" 2>&1 || fail "building"
echo "$want" >"$stamp"
echo "build-kernel: built in $(($(date +%s) - start)) s with $jobs jobs" >&2
echo "$image"
