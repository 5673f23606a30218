# Windows programs of this build run under Wine, in a prefix inside the build
# tree that one test fixture prepares once and that a persistent wineserver
# and one Xvfb serve for the whole test run.
set(VELMORA_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
set(VELMORA_WINE_RUN ${PROJECT_SOURCE_DIR}/cmake/wine/wine-run ${VELMORA_WINE_ROOT})
set(VELMORA_WINE_SESSION ${PROJECT_SOURCE_DIR}/cmake/wine/wine-session)

# Every executable made from here on runs through Wine when ctest starts it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE_RUN})

add_test(NAME wine.session.start COMMAND ${VELMORA_WINE_SESSION} ${VELMORA_WINE_ROOT} start)
set_tests_properties(wine.session.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
add_test(NAME wine.session.stop COMMAND ${VELMORA_WINE_SESSION} ${VELMORA_WINE_ROOT} stop)
set_tests_properties(wine.session.stop PROPERTIES FIXTURES_CLEANUP wine)

# velmora_wine_test(NAME name COMMAND exe args...) adds a test that runs in
# the Wine session.
function(velmora_wine_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT ${ARG_TIMEOUT})
endfunction()

# Each test suite of a GoogleTest program becomes one ctest test, so that a
# run pays for one Wine start per suite rather than per case. The suites are
# read from the sources, so that a new one cannot be forgotten here.
#   velmora_wine_gtest(TARGET exe PREFIX name SOURCES files... [EXCLUDE suites...])
# EXCLUDE names suites that the caller makes tests of in its own way.
function(velmora_wine_gtest)
  cmake_parse_arguments(ARG "" "TARGET;PREFIX" "SOURCES;EXCLUDE" ${ARGN})
  set(suites)
  foreach(source IN LISTS ARG_SOURCES)
    file(STRINGS ${source} lines REGEX "^TEST(_F|_P)?\\(")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "^TEST(_F|_P)?\\(([A-Za-z0-9_]+)," _ "${line}")
      list(APPEND suites ${CMAKE_MATCH_2})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  if(ARG_EXCLUDE)
    list(REMOVE_ITEM suites ${ARG_EXCLUDE})
  endif()
  foreach(suite IN LISTS suites)
    velmora_wine_test(NAME ${ARG_PREFIX}.${suite}
                      COMMAND ${ARG_TARGET} --gtest_filter=${suite}.*:*/${suite}.*)
  endforeach()
  # CMake re-reads the sources when they change.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_SOURCES})
endfunction()

# "Z:/..." as a Windows program sees a path of this machine.
function(velmora_wine_path out path)
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

# GoogleTest built for Windows from Debian's sources.
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
