target_link_libraries(${target} PRIVATE vantor_host_netprobe vantor_host_os_fake)
