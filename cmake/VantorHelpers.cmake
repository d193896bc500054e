# Test executables follow the folders of tests/: every folder that holds
# *_test.cpp files becomes one unit-test program, every folder with
# *_itest.cpp files one integration-test program (real processes and
# loopback sockets). New test files need no CMake edit.
function(vantor_add_test_programs root)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS "${root}/*_test.cpp" "${root}/*_itest.cpp")
  set(_dirs "")
  foreach(f IN LISTS _all)
    get_filename_component(d "${f}" DIRECTORY)
    list(APPEND _dirs "${d}")
  endforeach()
  list(REMOVE_DUPLICATES _dirs)
  foreach(d IN LISTS _dirs)
    file(RELATIVE_PATH rel "${root}" "${d}")
    string(REPLACE "/" "_" name "${rel}")
    foreach(kind IN ITEMS test itest)
      file(GLOB _src CONFIGURE_DEPENDS "${d}/*_${kind}.cpp")
      if(NOT _src)
        continue()
      endif()
      file(GLOB _helpers CONFIGURE_DEPENDS "${d}/*_fixture.cpp")
      set(target "${kind}_${name}")
      add_executable(${target} ${_src} ${_helpers})
      # The host's, the tools' and the journeys' programs link none of the
      # application's fakes; the folder's extra_libs.cmake adds what it needs.
      if(rel MATCHES "^(host|tools|uiengine|journeys)(/|$)")
        target_link_libraries(${target} PRIVATE vantor_test_support_generic)
      else()
        target_link_libraries(${target} PRIVATE vantor_test_support)
      endif()
      # A folder's extra_libs.cmake may set vantor_run_serial for programs whose
      # tests take fixed ports of the product and so must not run beside other
      # tests, and vantor_test_label to "ui" for programs that load QML.
      set(vantor_run_serial FALSE)
      set(vantor_test_label "")
      if(EXISTS "${d}/extra_libs.cmake")
        include("${d}/extra_libs.cmake")
      endif()
      if(vantor_test_label)
        set(label ${vantor_test_label})
      elseif(kind STREQUAL "test")
        set(label unit)
      else()
        set(label integration)
      endif()
      gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${label} RUN_SERIAL ${vantor_run_serial}
        DISCOVERY_TIMEOUT 30)
    endforeach()
  endforeach()
endfunction()
