#!/bin/sh
# Stages an install of a build (cmake --install into a scratch prefix) and builds a small C
# program against it the way a program of the box would, with `pkg-config --cflags --libs
# chansweep`, then runs it. With an architecture (mipsel, s390x) the build is a cross build and
# the program is compiled with that cross compiler and run under qemu-user.
# Usage: scripts/install-test.sh BUILD [ARCH]
set -eu
build=${1:?usage: scripts/install-test.sh BUILD [ARCH]}
arch=${2:-}
cd "$(dirname "$0")/.."
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" >/dev/null
pc=$(find "$stage/prefix" -name chansweep.pc)
[ -n "$pc" ] || { echo "no chansweep.pc in the staged install" >&2; exit 1; }
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_LIBDIR= pkg-config --cflags --libs chansweep)
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir chansweep)
if [ -z "$arch" ]; then
  cc=${CC:-cc}
  run=""
  extra=""
else
  cc=$arch-linux-gnu-gcc
  run=qemu-$arch
  # The cross compiler's own sysroot lacks the multiarch libraries the installed ones need.
  extra="-L/usr/lib/$arch-linux-gnu -Wl,-rpath-link,/usr/lib/$arch-linux-gnu"
fi
# shellcheck disable=SC2086
$cc -std=c11 -Wall -Wextra -Werror -o "$stage/consumer" tests/install/consumer.c $flags $extra -Wl,-rpath,"$libdir"
$run "$stage/consumer" 2>"$stage/consumer.log" || { cat "$stage/consumer.log" >&2; exit 1; }
echo "install-test: a program built with pkg-config against $(basename "$build")'s staged install runs"
