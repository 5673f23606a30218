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

# GoogleTest built for Windows from Debian's sources.
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
