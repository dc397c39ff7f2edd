# Cross build for the box: 32-bit little-endian MIPS (o32), Linux, glibc, with the multiarch
# libraries libc6:mipsel, libtinyxml-dev:mipsel, libgtest-dev:mipsel, libgmock-dev:mipsel.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CHANSWEEP_TRIPLET mipsel-linux-gnu)
set(CHANSWEEP_QEMU_NAME qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
