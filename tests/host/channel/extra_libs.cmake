target_link_libraries(${target} PRIVATE vantor_host_channel vantor_host_os_fake)
if(target MATCHES "^itest_")
  # The integration tests run the stand-in helper and bind quick mode's fixed candidate ports.
  add_dependencies(${target} vantorhelper)
  set(vantor_run_serial TRUE)
endif()
