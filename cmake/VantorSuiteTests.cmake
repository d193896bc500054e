# vantor_add_suite_tests(<target> LABEL <label> SERIAL <TRUE|FALSE>): ctest runs
# the program once per test suite (--gtest_filter=<Suite>.*), the suite's name
# being the test's. A process per test cost more CPU starting debug binaries
# than most tests spend running; a suite still runs apart from the others, so
# a crash or a hang names its suite and a retry reruns only that suite.
#
# The suites are read from the program when ctest runs and the program is newer
# than the last reading, as gtest_discover_tests(DISCOVERY_MODE PRE_TEST) does.
set(_vantor_suite_tests_script "${CMAKE_CURRENT_LIST_DIR}/VantorSuiteTestsAdd.cmake")

function(vantor_add_suite_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;SERIAL" "")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(_vantor_program [==[${target}]==])
set(_vantor_exe [==[$<TARGET_FILE:${target}>]==])
set(_vantor_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(_vantor_label [==[${arg_LABEL}]==])
set(_vantor_serial [==[${arg_SERIAL}]==])
set(_vantor_list [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]==])
include([==[${_vantor_suite_tests_script}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
