#!/bin/sh
# The platform seam: builds libchansweep, chansweep and the end-to-end tests with
# CHANSWEEP_PLATFORM=external against the stand-ins of an emulated build installed into a
# scratch prefix as if they were the vendor's libraries (found there by the names given below,
# as a box build finds librua, libllad and the tuner drivers), and runs those tests.
# Usage: scripts/external-platform-test.sh [EMULATED_BUILD] [OUT_BUILD]
set -eu
cd "$(dirname "$0")/.."
emulated=${1:-build}
out=${2:-build-external}
[ -f "$emulated/CMakeCache.txt" ] || make build BUILD="$emulated"
cmake --build "$emulated" -j "$(nproc)" >/dev/null
vendor=$(pwd)/$out-vendor
rm -rf "$vendor"
cmake --install "$emulated" --component platform --prefix "$vendor" >/dev/null
libdirs=$(find "$vendor" -name 'libchansweep_emu_media_sdk.so*' -exec dirname {} \; | sort -u)
cmake -S . -B "$out" -G Ninja -DCHANSWEEP_PLATFORM=external -DCHANSWEEP_WERROR=ON \
  -DCHANSWEEP_PLATFORM_LIBRARY_DIRS="$libdirs" \
  -DCHANSWEEP_MEDIA_SDK_LIBRARIES=chansweep_emu_media_sdk -DCHANSWEEP_REGBUS_LIBRARIES=chansweep_emu_regbus \
  -DCHANSWEEP_TUNER_DRIVER_LIBRARIES=chansweep_emu_tuners >/dev/null
cmake --build "$out" -j "$(nproc)"
ctest --test-dir "$out" -j "$(nproc)" --output-on-failure --no-tests=error
echo "external platform: the end-to-end tests pass against the stand-ins installed in $vendor"
