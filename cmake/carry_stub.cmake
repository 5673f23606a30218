# The first step of building the launcher stub into hzl, run at every build:
#   cmake -DSTUB=<the stub tree's stub> -DCOPY=<file> -DHINT=<text> -P carry_stub.cmake
# Copies the stub to COPY when its bytes changed (so that hzl is rebuilt
# only then, and picks up a stub built after this tree was configured), and
# stops the build with HINT, which says what to run, when there is none.
if(NOT EXISTS "${STUB}")
  message(FATAL_ERROR "hzl carries the launcher stub, and ${STUB} does not exist: ${HINT}")
endif()
get_filename_component(folder "${COPY}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${STUB}" "${COPY}" ONLY_IF_DIFFERENT)
