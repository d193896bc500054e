include(${CMAKE_CURRENT_LIST_DIR}/VantorSuiteTests.cmake)

# Test executables follow the folders of tests/: every folder that holds
# *_test.cpp files gives its unit tests to one program, every folder with
# *_itest.cpp files its integration tests (real processes and loopback
# sockets). New test files need no CMake edit.
#
# A folder's tests form a program of their own (test_<folder>, itest_<folder>)
# unless vantor_test_program names the folder: each program costs a compile of
# the templates every unit instantiates and a link, so small folders share one.

# vantor_test_program(<program> <folder>...): the folders' tests of the program's
# kind (test_… takes *_test.cpp, itest_… takes *_itest.cpp) build into one
# program; "<folder>/*" names the folders below <folder> as well. Its folders
# must agree on the label and on running serially, and none may bring a main.
function(vantor_test_program program)
  set_property(GLOBAL APPEND PROPERTY VANTOR_TEST_PROGRAMS ${program})
  set_property(GLOBAL PROPERTY VANTOR_TEST_PROGRAM_FOLDERS_${program} ${ARGN})
endfunction()

# vantor_test_program_of(<out> <test|itest> <folder>): the program that builds
# the folder's tests of that kind.
function(vantor_test_program_of out kind folder)
  get_property(program GLOBAL PROPERTY VANTOR_TEST_PROGRAM_OF_${kind}_${folder})
  if(NOT program)
    message(FATAL_ERROR "no ${kind} program holds tests/${folder}")
  endif()
  set(${out} ${program} PARENT_SCOPE)
endfunction()

function(_vantor_program_for out kind rel)
  get_property(programs GLOBAL PROPERTY VANTOR_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    if(NOT program MATCHES "^${kind}_")
      continue()
    endif()
    get_property(folders GLOBAL PROPERTY VANTOR_TEST_PROGRAM_FOLDERS_${program})
    foreach(folder IN LISTS folders)
      if(folder MATCHES "^(.*)/\\*$")
        set(base "${CMAKE_MATCH_1}")
        string(LENGTH "${base}/" n)
        string(SUBSTRING "${rel}/" 0 ${n} head)
        if(rel STREQUAL base OR head STREQUAL "${base}/")
          set(${out} ${program} PARENT_SCOPE)
          return()
        endif()
      elseif(rel STREQUAL folder)
        set(${out} ${program} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  string(REPLACE "/" "_" name "${rel}")
  set(${out} ${kind}_${name} PARENT_SCOPE)
endfunction()

# A program that never ships links with lld in every build, three times cheaper
# than GNU ld (which the release client keeps, see the top CMakeLists.txt).
function(vantor_link_fast target)
  if(VANTOR_LLD AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

function(vantor_add_test_programs root)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS "${root}/*_test.cpp" "${root}/*_itest.cpp")
  set(_dirs "")
  foreach(f IN LISTS _all)
    get_filename_component(d "${f}" DIRECTORY)
    list(APPEND _dirs "${d}")
  endforeach()
  list(REMOVE_DUPLICATES _dirs)
  list(SORT _dirs)

  # Which folders each program takes, in the order of the tree.
  set(_targets "")
  foreach(d IN LISTS _dirs)
    file(RELATIVE_PATH rel "${root}" "${d}")
    foreach(kind IN ITEMS test itest)
      file(GLOB _src CONFIGURE_DEPENDS "${d}/*_${kind}.cpp")
      if(NOT _src)
        continue()
      endif()
      _vantor_program_for(target ${kind} "${rel}")
      list(APPEND _targets ${target})
      list(APPEND _folders_${target} "${rel}")
      set_property(GLOBAL PROPERTY VANTOR_TEST_PROGRAM_OF_${kind}_${rel} ${target})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _targets)

  foreach(target IN LISTS _targets)
    string(REGEX MATCH "^[a-z]+" kind "${target}")
    set(_src "")
    set(_generic TRUE)
    foreach(rel IN LISTS _folders_${target})
      file(GLOB _tests CONFIGURE_DEPENDS "${root}/${rel}/*_${kind}.cpp")
      file(GLOB _helpers CONFIGURE_DEPENDS "${root}/${rel}/*_fixture.cpp")
      list(APPEND _src ${_tests} ${_helpers})
      # The host's, the tools' and the journeys' tests link none of the
      # application's fakes; the folder's extra_libs.cmake adds what it needs.
      if(NOT rel MATCHES "^(host|tools|uiengine|journeys)(/|$)")
        set(_generic FALSE)
      endif()
    endforeach()
    add_executable(${target} ${_src})
    vantor_link_fast(${target})
    if(_generic)
      target_link_libraries(${target} PRIVATE vantor_test_support_generic)
    else()
      target_link_libraries(${target} PRIVATE vantor_test_support)
    endif()
    # A folder's extra_libs.cmake may set vantor_run_serial for tests that take
    # fixed ports of the product and so must not run beside other tests, and
    # vantor_test_label to "ui" for tests that load QML.
    set(_label "")
    set(_serial "")
    foreach(rel IN LISTS _folders_${target})
      set(vantor_run_serial FALSE)
      set(vantor_test_label "")
      if(EXISTS "${root}/${rel}/extra_libs.cmake")
        include("${root}/${rel}/extra_libs.cmake")
      endif()
      if(NOT vantor_test_label)
        if(kind STREQUAL "test")
          set(vantor_test_label unit)
        else()
          set(vantor_test_label integration)
        endif()
      endif()
      if(_label AND NOT (_label STREQUAL vantor_test_label AND _serial STREQUAL vantor_run_serial))
        message(FATAL_ERROR "${target}: tests/${rel} runs as ${vantor_test_label}"
          " (serial: ${vantor_run_serial}), its other folders as ${_label} (serial: ${_serial})")
      endif()
      set(_label ${vantor_test_label})
      set(_serial ${vantor_run_serial})
    endforeach()
    vantor_add_suite_tests(${target} LABEL ${_label} SERIAL ${_serial})
  endforeach()
endfunction()
