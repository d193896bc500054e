# The module's platform against the host's channel module: both real sides of
# the bridge, with the stand-in helper and the stand-in kernel.
target_link_libraries(${target} PRIVATE vantor_channels)
if(target MATCHES "^itest_")
  target_link_libraries(${target} PRIVATE vantor_platform vantor_host_channel vantor_host_fastmode)
  add_dependencies(${target} vantorhelper vantor-core)
  set(vantor_run_serial TRUE)
endif()
