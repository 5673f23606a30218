# The payload build on the Windows side: the host hzl packs the rows of a
# payload description into the launcher stub (velmora_make_launcher). No
# launcher of this build is linked with its payload.
include_guard(GLOBAL)

set(HZL_EXECUTABLE "" CACHE FILEPATH "The host hzl that packs the payload (built by the host preset)")
if(NOT HZL_EXECUTABLE)
  message(FATAL_ERROR "HZL_EXECUTABLE is not set: build the host preset first and configure with "
                      "-DHZL_EXECUTABLE=<host build>/tools/hzl/hzl (the win32 preset does this)")
endif()

# The official CycloneDX schemas that the tests check every bill of
# materials against: the host tree installs them (tests/sbom).
set(VELMORA_CYCLONEDX_SCHEMAS "" CACHE PATH
    "The CycloneDX JSON schemas (res/schema of @cyclonedx/cyclonedx-library, installed by the host tree)")

# The tests' own filler of the stub (tests/tools/make_test_launcher), which
# makes the launchers that hzl refuses to: a row left out, a row that does not
# match its recorded digest. Only the tests need it.
set(VELMORA_TEST_LAUNCHER_MAKER "" CACHE FILEPATH
    "The host make_test_launcher, for the tests' damaged launchers (built by the host preset)")

# The arguments of the two functions below, parsed into ARG_*: TARGET,
# DESCRIPTION and OUTPUT_KEYWORD are required, EXTRA_KEYWORD is optional, and
# DEPENDS lists what produces the description or its files. The description
# is made absolute from the current source folder, the output from the
# current binary folder. `description_depends` holds the description when it
# exists already: one that another step writes is covered by the dependency
# file (which names it too) and by that step in DEPENDS.
macro(velmora_payload_arguments function output_keyword extra_keyword)
  cmake_parse_arguments(ARG "" "TARGET;DESCRIPTION;${output_keyword};${extra_keyword}" "DEPENDS" ${ARGN})
  if(NOT ARG_TARGET OR NOT ARG_DESCRIPTION OR NOT ARG_${output_keyword})
    message(FATAL_ERROR "${function}: TARGET, DESCRIPTION and ${output_keyword} are required")
  endif()
  cmake_path(ABSOLUTE_PATH ARG_DESCRIPTION BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  cmake_path(ABSOLUTE_PATH ARG_${output_keyword} BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(description_depends)
  if(EXISTS ${ARG_DESCRIPTION})
    set(description_depends ${ARG_DESCRIPTION})
  endif()
endmacro()

# velmora_build_payload(TARGET <name> DESCRIPTION <file> OUTDIR <dir>
#                       [DEPENDS <files or targets>])
#
# Adds a target that runs "hzl build-payload" on the description: OUTDIR
# receives the stored files (files/), the digest table (digests.bin) and
# payload.rc, which hzl writes last and so marks a finished build; the
# variable <name>_RC holds its path afterwards. Nothing links that script: the
# end-to-end tests make their damaged and incomplete launchers from the
# files. hzl writes a dependency file, so that a change in any row's file
# packs again. DEPENDS names what produces the description or its files.
function(velmora_build_payload)
  velmora_payload_arguments(velmora_build_payload OUTDIR "" ${ARGN})
  set(rc ${ARG_OUTDIR}/payload.rc)
  add_custom_command(
    OUTPUT ${rc}
    COMMAND ${HZL_EXECUTABLE} build-payload --depfile ${ARG_OUTDIR}.d ${ARG_DESCRIPTION} ${ARG_OUTDIR}
    DEPENDS ${description_depends} ${HZL_EXECUTABLE} ${ARG_DEPENDS}
    DEPFILE ${ARG_OUTDIR}.d
    COMMENT "Packing the payload of ${ARG_DESCRIPTION}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} DEPENDS ${rc})
  set(${ARG_TARGET}_RC ${rc} PARENT_SCOPE)
endfunction()

# velmora_make_launcher(TARGET <name> DESCRIPTION <file> OUTPUT <exe>
#                       [JOBS <n>] [DEPENDS <files or targets>])
#
# Adds a target that makes the launcher <exe> with "hzl make-launcher" from
# the description and the stub that hzl carries (VELMORA_HZL_STUB, the stub
# tree's launcher_stub, given by name so that the tests see its file), no
# compiler and no linker involved, and copies the stub's debug file beside
# it; hzl writes the launcher's bill of materials beside it (<exe> without
# ".exe", with ".cdx.json"). <exe> is to be called
# Setup_Velmora2024_Win64.exe, the name that the stub's debug link gives. hzl
# writes a dependency file, so that a change in any row's file or in the stub
# (or its record) makes it again; DEPENDS names what produces the description
# or its files; JOBS, the threads that pack (default: one per core), changes
# nothing in the output. ctest checks the executable as it checks the stub,
# with the 24 rows and the digest table, and the bill against the CycloneDX
# schema and the files it describes.
function(velmora_make_launcher)
  velmora_payload_arguments(velmora_make_launcher OUTPUT JOBS ${ARGN})
  set(jobs)
  if(ARG_JOBS)
    set(jobs -j ${ARG_JOBS})
  endif()
  set(stub ${VELMORA_HZL_STUB})
  cmake_path(GET ARG_OUTPUT PARENT_PATH folder)
  string(REGEX REPLACE "\\.[eE][xX][eE]$" "" bill ${ARG_OUTPUT})
  set(bill ${bill}.cdx.json)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT} ${ARG_OUTPUT}.debug ${bill}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${HZL_EXECUTABLE} make-launcher -q ${jobs} --stub ${stub} --depfile ${ARG_OUTPUT}.d
            ${ARG_DESCRIPTION} ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E copy ${stub}.debug ${ARG_OUTPUT}.debug
    DEPENDS ${description_depends} ${HZL_EXECUTABLE} ${stub} ${ARG_DEPENDS}
    DEPFILE ${ARG_OUTPUT}.d
    COMMENT "Making the launcher ${ARG_OUTPUT} from ${ARG_DESCRIPTION}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ALL DEPENDS ${ARG_OUTPUT})
  add_test(NAME ${ARG_TARGET}.executable
           COMMAND ${VELMORA_PYTHON} ${VELMORA_LAUNCHER_CHECK} --objdump ${CMAKE_OBJDUMP} ${ARG_OUTPUT})
  add_test(NAME ${ARG_TARGET}.bill_of_materials
           COMMAND ${VELMORA_PYTHON} ${PROJECT_SOURCE_DIR}/tests/sbom/bom_check.py
                   --schemas ${VELMORA_CYCLONEDX_SCHEMAS} --launcher ${ARG_OUTPUT} --stub ${stub}
                   --description ${ARG_DESCRIPTION} ${bill})
endfunction()
