target_link_libraries(${target} PRIVATE vantor_host_fastmode vantor_host_os_fake)
if(target MATCHES "^itest_")
  # A host that enables quick mode and waits to be killed.
  if(NOT TARGET fastmode_driver)
    add_executable(fastmode_driver ${CMAKE_CURRENT_LIST_DIR}/driver/fastmode_driver.cpp)
    target_link_libraries(fastmode_driver PRIVATE vantor_host_fastmode vantor_host_os_fake)
  endif()
  add_dependencies(${target} fastmode_driver vantor-core)
  # Quick mode's candidate ports are fixed; other tests may hold one of them.
  set(vantor_run_serial TRUE)
endif()
