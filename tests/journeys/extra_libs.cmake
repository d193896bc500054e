# The user's journeys through the whole client: `vantor-driven` is the program
# `vantor` builds, with the test's input driver beside it; the tests run it
# under a private X server with the stand-in helper and kernel.
if(NOT TARGET vantor-driven)
  add_library(vantor_driven_program MODULE ${CMAKE_CURRENT_LIST_DIR}/driver/driven_client_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driver/ui_driver.cpp ${CMAKE_CURRENT_LIST_DIR}/driver/ui_driver.h)
  target_include_directories(vantor_driven_program PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(vantor_driven_program PRIVATE vantor_host_composition vantor_module Qt6::Test Qt6::QuickTest)
  vantor_add_program(vantor-driven vantor_driven_program)
endif()
target_link_libraries(${target} PRIVATE vantor_host_sysproxy vantor_host_os Qt6::Network Qt6::Gui)
add_dependencies(${target} vantor-driven vantor-core vantorhelper)
# Quick mode binds its fixed candidate ports; `ctest -L journeys` runs the tier alone.
set(vantor_run_serial TRUE)
set(vantor_test_label journeys)
# Journeys that point the client at their own manifest need a client that reads the
# test settings; a build without them (the release preset) skips those.
if(VANTOR_UPDATE_TEST_SETTINGS)
  target_compile_definitions(${target} PRIVATE VANTOR_UPDATE_TEST_SETTINGS=1)
endif()
