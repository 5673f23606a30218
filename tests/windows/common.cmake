# What the Windows tests of both Windows trees share: the helper programs,
# the support library the tests link and the failure-report probe. The win32
# tree (tests/windows) includes this; so does the win64 tree (tests/win64),
# which runs the report's fault cases in a 64-bit process, where Wine runs
# without qemu-user and a fault keeps its kind.

# Helper programs.
add_executable(hold_file ${CMAKE_CURRENT_LIST_DIR}/hold_file.c)
target_link_libraries(hold_file PRIVATE project_warnings)
set_target_properties(hold_file PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/helpers)

add_library(wintest_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/wintest.cpp)
# Goes into every test program itself, not into the library (see the file).
target_sources(wintest_support INTERFACE ${CMAKE_CURRENT_LIST_DIR}/support/no_debug_output.cpp)
target_include_directories(wintest_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(wintest_support PUBLIC gtest project_warnings)
velmora_wine_path(hold_file_path ${CMAKE_CURRENT_BINARY_DIR}/helpers/hold_file.exe)
target_compile_definitions(wintest_support PRIVATE WINTEST_HOLD_FILE="${hold_file_path}")
add_dependencies(wintest_support hold_file)

# The failure-report probe, with the launcher's fixed resources, and the DLL
# it must not load, planted beside it and in a folder used as current folder.
set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/probe)
# It supplies the same runtime parts as a launcher (launcher/lean_runtime_win32.cpp).
add_executable(report_probe WIN32 ${CMAKE_CURRENT_LIST_DIR}/report_probe.cpp ${PROJECT_SOURCE_DIR}/launcher/lean_runtime_win32.cpp
                                  ${VELMORA_LAUNCHER_RC})
target_include_directories(report_probe PRIVATE ${PROJECT_SOURCE_DIR}/resources)
target_link_libraries(report_probe PRIVATE launcher_win32)
set_source_files_properties(${VELMORA_LAUNCHER_RC} PROPERTIES
  OBJECT_DEPENDS "${VELMORA_LAUNCHER_RC_DEPENDS}")
set_target_properties(report_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${probe_dir})
add_library(planted SHARED ${CMAKE_CURRENT_LIST_DIR}/planted.c)
set_target_properties(planted PROPERTIES PREFIX "" OUTPUT_NAME velmora_planted
                      RUNTIME_OUTPUT_DIRECTORY ${probe_dir})
add_library(planted_cwd SHARED ${CMAKE_CURRENT_LIST_DIR}/planted.c)
set_target_properties(planted_cwd PROPERTIES PREFIX "" OUTPUT_NAME velmora_planted_cwd
                      RUNTIME_OUTPUT_DIRECTORY ${probe_dir}/current-folder)

velmora_wine_path(probe_path ${probe_dir}/report_probe.exe)
