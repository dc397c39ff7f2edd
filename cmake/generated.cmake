# Sources generated at build time and compiled into the library.

# The ATSC A/65 Annex C Huffman decode trees (Tables C.5 and C.7), checked against the standard's
# sha256 and compiled in, so that the program reads no data file at run time.
set(CHANSWEEP_ATSC_TREES_CPP ${PROJECT_BINARY_DIR}/generated/atsc_huffman_tables.cpp)
add_custom_command(
  OUTPUT ${CHANSWEEP_ATSC_TREES_CPP}
  COMMAND ${CMAKE_COMMAND}
    -DC5=${PROJECT_SOURCE_DIR}/dvb/data/atsc_a65_c5_title_tree.bin
    -DC5_SHA256=9f7e22007069ac341a7d470e670149ba77be3376b2ba20d91074ed75f5fd56f4
    -DC7=${PROJECT_SOURCE_DIR}/dvb/data/atsc_a65_c7_description_tree.bin
    -DC7_SHA256=941213accd866ca1e9441c4379077a69632b7f1461c4bae18f22e835f25f2488
    -DTEMPLATE=${PROJECT_SOURCE_DIR}/cmake/atsc_huffman_tables.cpp.in
    -DOUTPUT=${CHANSWEEP_ATSC_TREES_CPP}
    -P ${PROJECT_SOURCE_DIR}/cmake/embed_atsc_trees.cmake
  DEPENDS
    ${PROJECT_SOURCE_DIR}/dvb/data/atsc_a65_c5_title_tree.bin
    ${PROJECT_SOURCE_DIR}/dvb/data/atsc_a65_c7_description_tree.bin
    ${PROJECT_SOURCE_DIR}/cmake/atsc_huffman_tables.cpp.in
    ${PROJECT_SOURCE_DIR}/cmake/embed_atsc_trees.cmake
  COMMENT "Embedding the ATSC A/65 Huffman decode trees"
  VERBATIM)
list(APPEND CHANSWEEP_GENERATED_SOURCES ${CHANSWEEP_ATSC_TREES_CPP})

# The ISO/IEC 8859 tables of the DVB character tables, made from the C library's converters by a
# program of the build (run through the emulator in a cross build), so that the box needs no
# converter modules for them.
add_executable(iso8859_tables_gen ${PROJECT_SOURCE_DIR}/cmake/iso8859_tables_gen.cpp)
set(CHANSWEEP_ISO8859_TABLES_CPP ${PROJECT_BINARY_DIR}/generated/iso8859_tables.cpp)
add_custom_command(
  OUTPUT ${CHANSWEEP_ISO8859_TABLES_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND iso8859_tables_gen ${CHANSWEEP_ISO8859_TABLES_CPP}
  DEPENDS iso8859_tables_gen
  COMMENT "Generating the ISO/IEC 8859 tables"
  VERBATIM)
list(APPEND CHANSWEEP_GENERATED_SOURCES ${CHANSWEEP_ISO8859_TABLES_CPP})
