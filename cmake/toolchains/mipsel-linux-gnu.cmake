# Cross build for the box: 32-bit little-endian MIPS (o32), Linux, glibc,
# with Debian's cross compiler and the multiarch libraries (libc6:mipsel, libtinyxml-dev:mipsel,
# libgtest-dev:mipsel, libgmock-dev:mipsel). Programs run at build and test time through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CHANSWEEP_TRIPLET mipsel-linux-gnu)
set(CMAKE_C_COMPILER ${CHANSWEEP_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CHANSWEEP_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CHANSWEEP_TRIPLET})
# The multiarch C library carries its own loader, so plain qemu-mipsel finds everything; pointing -L
# at the cross compiler's sysroot would mix that loader with the multiarch C library.
find_program(CHANSWEEP_QEMU qemu-mipsel REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CHANSWEEP_QEMU})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH / /usr/${CHANSWEEP_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CHANSWEEP_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
