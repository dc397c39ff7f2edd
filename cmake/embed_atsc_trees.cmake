# Build step: checks the two A/65 decode trees against their sha256 and writes them as C++ arrays.
# Inputs: C5, C5_SHA256, C7, C7_SHA256 (files and expected digests), TEMPLATE, OUTPUT.
# Sixteen bytes a line keeps the generated file readable (CMake's regex has no {n} repeat).
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line_of_bytes)
foreach(tree C5 C7)
  file(SHA256 ${${tree}} digest)
  if(NOT digest STREQUAL ${tree}_SHA256)
    message(FATAL_ERROR "${${tree}}: sha256 ${digest}, expected ${${tree}_SHA256}")
  endif()
  file(SIZE ${${tree}} ${tree}_SIZE)
  file(READ ${${tree}} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${line_of_bytes})" "\\1\n    " ${tree}_BYTES "${bytes}")
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
