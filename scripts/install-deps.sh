#!/bin/sh
# Installs the Debian packages that building and testing chansweep need (as root); as another
# user it prints the apt-get line and stops.
set -e
packages="build-essential cmake ninja-build pkg-config libtinyxml-dev libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "Missing packages; install them with:"
  echo "  sudo apt-get install -y$missing"
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq $missing
