# Cross build for a 64-bit big-endian target (s390x), Linux, glibc,
# with Debian's cross compiler and the multiarch libraries (libc6:s390x, libtinyxml-dev:s390x,
# libgtest-dev:s390x, libgmock-dev:s390x). Programs run at build and test time through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CHANSWEEP_TRIPLET s390x-linux-gnu)
set(CMAKE_C_COMPILER ${CHANSWEEP_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CHANSWEEP_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CHANSWEEP_TRIPLET})
# The multiarch C library carries its own loader, so plain qemu-s390x finds everything; pointing -L
# at the cross compiler's sysroot would mix that loader with the multiarch C library.
find_program(CHANSWEEP_QEMU qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CHANSWEEP_QEMU})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH / /usr/${CHANSWEEP_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CHANSWEEP_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
