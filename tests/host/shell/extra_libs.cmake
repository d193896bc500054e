target_link_libraries(${target} PRIVATE vantor_host_shell vantor_host_os_fake OpenSSL::Crypto)
add_dependencies(${target} vantor)
target_link_libraries(${target} PRIVATE vantor_host_program)
if(NOT TARGET shell_crash_driver)
  add_executable(shell_crash_driver ${CMAKE_CURRENT_LIST_DIR}/driver/shell_crash_driver.cpp)
  target_link_libraries(shell_crash_driver PRIVATE vantor_host_program)
endif()
add_dependencies(${target} shell_crash_driver)
# The tray's look: its texts as Qt draws them.
target_link_libraries(${target} PRIVATE Qt6::Gui)
# The tray's own requests over a helper stand-in inside the test.
if(kind STREQUAL "itest")
  get_filename_component(_vantor_fixture ${CMAKE_CURRENT_LIST_DIR}/../bridge/helper_server_fixture.cpp ABSOLUTE)
  get_target_property(_vantor_sources ${target} SOURCES)
  # The bridge's integration tests may share the program and bring it already.
  if(NOT _vantor_fixture IN_LIST _vantor_sources)
    target_sources(${target} PRIVATE ${_vantor_fixture})
  endif()
endif()
