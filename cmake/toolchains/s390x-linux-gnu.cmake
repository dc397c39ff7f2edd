# Cross build for a 64-bit big-endian target (s390x), Linux, glibc, with the multiarch libraries
# libc6:s390x, libtinyxml-dev:s390x, libgtest-dev:s390x, libgmock-dev:s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CHANSWEEP_TRIPLET s390x-linux-gnu)
set(CHANSWEEP_QEMU_NAME qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
