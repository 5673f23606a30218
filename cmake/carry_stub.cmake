# The first step of building the launcher stub into hzl, run at every build:
#   cmake -DSTUB=<the stub tree's stub> -DCOPY=<file> -DHINT=<text> -P carry_stub.cmake
# Copies the stub to COPY when its bytes changed (so that hzl is rebuilt
# only then, and picks up a stub built after this tree was configured), and
# stops the build with HINT, which says what to run, when there is none.
# What the stub's build recorded beside it of what the stub carries
# statically (<stub>.components, cmake/record_stub_parts.py) goes to
# COPY.components the same way; a stub without one gets a record that says
# so, and hzl's bills of materials then name no parts of it.
if(NOT EXISTS "${STUB}")
  message(FATAL_ERROR "hzl carries the launcher stub, and ${STUB} does not exist: ${HINT}")
endif()
get_filename_component(folder "${COPY}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${STUB}" "${COPY}" ONLY_IF_DIFFERENT)
if(EXISTS "${STUB}.components")
  file(COPY_FILE "${STUB}.components" "${COPY}.components" ONLY_IF_DIFFERENT)
else()
  set(none "# ${STUB}: its build recorded nothing of what it carries.\n")
  set(old "")
  if(EXISTS "${COPY}.components")
    file(READ "${COPY}.components" old)
  endif()
  if(NOT old STREQUAL none)
    file(WRITE "${COPY}.components" "${none}")
  endif()
endif()
