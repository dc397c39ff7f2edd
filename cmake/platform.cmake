# What implements the platform interfaces for the scanner: chansweep_platform_libs for the shared
# library and the programs, chansweep_platform_libs_static for the tests; and the media SDK alone
# (CHANSWEEP_MEDIA_SDK_LINK, CHANSWEEP_MEDIA_SDK_LINK_STATIC), whose live input the drivers built
# here feed.
#   emulated: the stand-ins built in emulated/;
#   external: the box's own libraries, found by name below CHANSWEEP_PLATFORM_LIBRARY_DIRS (or
#             the toolchain's sysroot); the names are settable.
add_library(chansweep_platform_libs INTERFACE)
add_library(chansweep_platform_libs_static INTERFACE)
if(CHANSWEEP_PLATFORM STREQUAL "emulated")
  target_link_libraries(chansweep_platform_libs INTERFACE
    chansweep_emu_media_sdk chansweep_emu_regbus chansweep_emu_tuners)
  target_link_libraries(chansweep_platform_libs_static INTERFACE
    chansweep_emu_tuners_static chansweep_emu_media_sdk_static chansweep_emu_regbus_static)
  set(CHANSWEEP_MEDIA_SDK_LINK chansweep_emu_media_sdk)
  set(CHANSWEEP_MEDIA_SDK_LINK_STATIC chansweep_emu_media_sdk_static)
  return()
endif()

set(CHANSWEEP_PLATFORM_LIBRARY_DIRS "" CACHE STRING "Folders searched first for the platform libraries")
set(CHANSWEEP_MEDIA_SDK_LIBRARIES "rua;rmcore;rmcw" CACHE STRING "The media SDK's libraries, by name")
set(CHANSWEEP_REGBUS_LIBRARIES "llad" CACHE STRING "The register-access library, by name")
set(CHANSWEEP_TUNER_DRIVER_LIBRARIES
  "dvb_ts_tuner_mxl241sf;dvb_ts_tuner_cxd2834_and_cxd2831;dvb_ts_tuner_cxd2817_and_cxd2831;dvb_ts_tuner_cxd2828_and_cxd2831;dvb_ts_tuner_ds3000_and_ts2022;dvb_ts_tuner_mn88436_and_mxl603"
  CACHE STRING "The tuner driver libraries, by name")
set(CHANSWEEP_MEDIA_SDK_LINK "")
foreach(name ${CHANSWEEP_MEDIA_SDK_LIBRARIES} ${CHANSWEEP_REGBUS_LIBRARIES} ${CHANSWEEP_TUNER_DRIVER_LIBRARIES})
  string(MAKE_C_IDENTIFIER ${name} id)
  find_library(CHANSWEEP_PLATFORM_LIB_${id} NAMES ${name} HINTS ${CHANSWEEP_PLATFORM_LIBRARY_DIRS})
  if(NOT CHANSWEEP_PLATFORM_LIB_${id})
    message(FATAL_ERROR "platform library '${name}' not found (CHANSWEEP_PLATFORM_LIBRARY_DIRS: '${CHANSWEEP_PLATFORM_LIBRARY_DIRS}')")
  endif()
  target_link_libraries(chansweep_platform_libs INTERFACE ${CHANSWEEP_PLATFORM_LIB_${id}})
  target_link_libraries(chansweep_platform_libs_static INTERFACE ${CHANSWEEP_PLATFORM_LIB_${id}})
  if(name IN_LIST CHANSWEEP_MEDIA_SDK_LIBRARIES)
    list(APPEND CHANSWEEP_MEDIA_SDK_LINK ${CHANSWEEP_PLATFORM_LIB_${id}})
  endif()
endforeach()
set(CHANSWEEP_MEDIA_SDK_LINK_STATIC ${CHANSWEEP_MEDIA_SDK_LINK})
