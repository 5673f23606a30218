# Writes a C++ source that carries a file's bytes, for a program that takes a
# file along (hzl carries the launcher stub, the launcher reader the
# manifest it expects):
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<header to include>
#         -DFUNCTION=<name> -P embed_file.cmake
# The source defines `std::span<const std::uint8_t> FUNCTION()`, declared in
# HEADER. Written under a temporary name and renamed, so that an interrupted
# build leaves no half source behind.
foreach(var INPUT OUTPUT HEADER FUNCTION)
  if(NOT ${var})
    message(FATAL_ERROR "embed_file.cmake: ${var} is required")
  endif()
endforeach()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "embed_file.cmake: ${INPUT} is empty")
endif()
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Made by cmake/embed_file.cmake from ${INPUT}; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace {\n"
  "alignas(16) constexpr std::uint8_t kBytes[${size}] = {${bytes}};\n"
  "}  // namespace\n\n"
  "std::span<const std::uint8_t> ${FUNCTION}() { return kBytes; }\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
