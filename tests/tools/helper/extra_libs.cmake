# The programs here run the stand-in helper from the folder of built programs.
add_dependencies(${target} vantorhelper)
target_link_libraries(${target} PRIVATE vantor_host_bridge vantor_host_netprobe vantor_host_os_fake)
