# The part of a cross build that is the same for every Debian target: the toolchain file that
# includes this sets CMAKE_SYSTEM_PROCESSOR, CHANSWEEP_TRIPLET (e.g. mipsel-linux-gnu) and
# CHANSWEEP_QEMU_NAME (e.g. qemu-mipsel). Debian's cross compiler, the multiarch libraries, and
# programs run at build and test time through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CHANSWEEP_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CHANSWEEP_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CHANSWEEP_TRIPLET})
# The multiarch C library carries its own loader, so plain qemu-user finds everything; pointing -L
# at the cross compiler's sysroot would mix that loader with the multiarch C library.
find_program(CHANSWEEP_QEMU ${CHANSWEEP_QEMU_NAME} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CHANSWEEP_QEMU})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH / /usr/${CHANSWEEP_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CHANSWEEP_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
