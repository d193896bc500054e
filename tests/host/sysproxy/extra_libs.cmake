target_link_libraries(${target} PRIVATE vantor_host_sysproxy vantor_host_os_fake)
# A program that applies the proxy as quick mode would, can crash or be
# killed afterwards, and answers "--restore-sysproxy".
if(NOT TARGET sysproxy_driver)
  add_executable(sysproxy_driver ${CMAKE_CURRENT_LIST_DIR}/driver/sysproxy_driver.cpp)
  target_link_libraries(sysproxy_driver PRIVATE vantor_host_sysproxy vantor_host_os_fake)
endif()
add_dependencies(${target} sysproxy_driver)
# The port tests bind quick mode's fixed candidate ports.
if(target MATCHES "^itest_")
  set(vantor_run_serial TRUE)
endif()
