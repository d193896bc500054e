target_link_libraries(${target} PRIVATE vantor_host_bridge vantor_host_os_fake)
