# Installation: the libraries in the (multiarch) library directory, the program, every exported
# header under one include root (include/chansweep), and a pkg-config file that finds them from
# its own place, so that a prefix chosen at install time (cmake --install --prefix) stays right.
install(TARGETS chansweep chansweep_util chansweep_linuxdvb LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS chansweep_exe chansweep_export_exe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/chansweep.1 ${PROJECT_SOURCE_DIR}/doc/chansweep-export.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/export/chansweep-export.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/chansweep)
if(CHANSWEEP_PLATFORM STREQUAL "emulated")
  # The stand-ins in place of the vendor's libraries, beside the library that needs them.
  install(TARGETS chansweep_emu_media_sdk chansweep_emu_regbus chansweep_emu_tuners
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT platform)
endif()

set(CHANSWEEP_INCLUDE_ROOT ${CMAKE_INSTALL_INCLUDEDIR}/chansweep)
file(GLOB_RECURSE CHANSWEEP_PUBLIC_HEADERS RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/util/*.h ${PROJECT_SOURCE_DIR}/common/*.h ${PROJECT_SOURCE_DIR}/dvb/*.h
  ${PROJECT_SOURCE_DIR}/platform/*.h)
foreach(header ${CHANSWEEP_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CHANSWEEP_INCLUDE_ROOT}/${dir})
endforeach()

# Programs of the box include the headers by the paths of the first layout; each old path stays
# as a header that includes the new ones.
set(CHANSWEEP_COMPAT_HEADERS
  "dvb/dvb_url.h=dvb/tuning/url.h"
  "dvb/lnb.h=dvb/tuning/lnb.h"
  "dvb/dvb_transponder_holder.h=dvb/tuning/transponder_holder.h"
  "dvb/charset_tools.h=dvb/text/charset_tools.h"
  "dvb/epg_cache.h=dvb/epg/epg_cache.h"
  "dvb/mpeg_utils.h=dvb/si/mpeg_utils.h"
  "dvb/dvb_si_epg_parser.h=dvb/si/field_reader.h,dvb/epg/eit.h,dvb/text/atsc_strings.h"
  "platform/media_sdk/media_sdk.h=platform/media_sdk.h"
  "platform/media_sdk/ts_live_source.h=platform/ts_live_source.h")
foreach(entry ${CHANSWEEP_COMPAT_HEADERS})
  string(REGEX REPLACE "[=,]" ";" parts "${entry}")
  list(GET parts 0 old)
  list(SUBLIST parts 1 -1 targets)
  set(content "/* Former path of these headers; new programs include them directly. */\n")
  foreach(target ${targets})
    string(APPEND content "#include \"${target}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/compat/${old} CONTENT "${content}")
  get_filename_component(dir ${old} DIRECTORY)
  install(FILES ${PROJECT_BINARY_DIR}/compat/${old} DESTINATION ${CHANSWEEP_INCLUDE_ROOT}/${dir})
endforeach()

file(RELATIVE_PATH CHANSWEEP_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" CHANSWEEP_PC_TO_PREFIX "${CHANSWEEP_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/chansweep.pc.in ${PROJECT_BINARY_DIR}/chansweep.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/chansweep.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
