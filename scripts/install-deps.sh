#!/bin/sh
# Installs the Debian packages that building and testing chansweep need (as root); as another
# user it prints the apt-get line and stops. With an architecture (mipsel, s390x) it installs the
# cross compiler, qemu-user and that architecture's libraries instead.
set -e
arch=${1:-}
readers="xmltv-util libxml2-utils python3-jsonschema groff-base man-db"
if [ -z "$arch" ]; then
  # dtv-scan-tables and dvb-tools: the real transponder files and the format converter the tests
  # read them with (and the dvbv5 exports); xmltv-util and libxml2-utils: the XMLTV DTD and its
  # validators; python3-jsonschema: the JSON export's schema; groff-base and man-db: the manual pages.
  packages="build-essential cmake ninja-build pkg-config libtinyxml-dev libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev dtv-scan-tables dvb-tools $readers"
else
  packages="cmake ninja-build pkg-config g++-$arch-linux-gnu qemu-user libc6:$arch libtinyxml-dev:$arch libgtest-dev:$arch libgmock-dev:$arch dtv-scan-tables dvb-tools $readers"
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "Missing packages; install them with:"
  [ -n "$arch" ] && echo "  sudo dpkg --add-architecture $arch"
  echo "  sudo apt-get update && sudo apt-get install -y$missing"
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
[ -n "$arch" ] && dpkg --add-architecture "$arch"
apt-get update -qq
apt-get install -y -qq $missing
