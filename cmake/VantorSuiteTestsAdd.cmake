# Runs inside ctest: registers one test per suite of one program (see
# VantorSuiteTests.cmake), reading the suites again when the program changed,
# or one test for the whole program.
# A program not built stands as a marker under its label, so that a run of that
# label fails on it rather than passing without it.
if(NOT EXISTS "${_vantor_exe}")
  add_test("${_vantor_program}_NOT_BUILT" "${_vantor_program}_NOT_BUILT")
  set_tests_properties("${_vantor_program}_NOT_BUILT" PROPERTIES LABELS "${_vantor_label}")
  return()
endif()

# VANTOR_WHOLE_PROGRAMS names labels (unit,ui) whose programs run once, all
# their suites in one process: starting a program, a sanitized one above all,
# costs more than most of its suites, and a failure still names its test.
string(REPLACE "," ";" _vantor_whole "$ENV{VANTOR_WHOLE_PROGRAMS}")
list(FIND _vantor_whole "${_vantor_label}" _vantor_at)  # no IN_LIST: ctest's policies are old
if(NOT _vantor_at EQUAL -1)
  add_test("${_vantor_program}" "${_vantor_exe}")
  set_tests_properties("${_vantor_program}" PROPERTIES
    WORKING_DIRECTORY "${_vantor_workdir}"
    LABELS "${_vantor_label}"
    RUN_SERIAL "${_vantor_serial}")
  return()
endif()

if(NOT EXISTS "${_vantor_list}"
   OR NOT "${_vantor_list}" IS_NEWER_THAN "${_vantor_exe}"
   OR NOT "${_vantor_list}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  execute_process(COMMAND "${_vantor_exe}" --gtest_list_tests
    WORKING_DIRECTORY "${_vantor_workdir}"
    TIMEOUT 30
    OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_vantor_exe} --gtest_list_tests failed (${_rc}):\n${_out}\n${_err}")
  endif()
  # A suite's line starts at the margin and ends its name with a dot; the tests'
  # lines are indented. Only the name is taken, so no comment on a typed or
  # parameterised suite can leak into the list.
  string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_/]*\\." _suites "${_out}")
  set(_body "")
  foreach(_suite IN LISTS _suites)
    string(STRIP "${_suite}" _suite)
    string(REGEX REPLACE "\\.$" "" _suite "${_suite}")
    string(APPEND _body "_vantor_suite([==[${_suite}]==])\n")
  endforeach()
  file(WRITE "${_vantor_list}" "${_body}")
endif()

# Two programs holding a suite of one name would give ctest two tests of that
# name; the later one runs under its program's name and a failing marker says so.
macro(_vantor_suite suite)
  get_property(_seen GLOBAL PROPERTY VANTOR_SUITE_TEST_NAMES)
  set(_name "${suite}")
  list(FIND _seen "${suite}" _at)
  if(NOT _at EQUAL -1)
    set(_name "${_vantor_program}.${suite}")
    add_test("${_name}_NAMED_TWICE" "${suite}_is_a_suite_of_two_programs")
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTOR_SUITE_TEST_NAMES "${suite}")
  add_test("${_name}" "${_vantor_exe}" "--gtest_filter=${suite}.*")
  set_tests_properties("${_name}" PROPERTIES
    WORKING_DIRECTORY "${_vantor_workdir}"
    LABELS "${_vantor_label}"
    RUN_SERIAL "${_vantor_serial}")
endmacro()
include("${_vantor_list}")
