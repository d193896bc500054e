target_link_libraries(${target} PRIVATE vantor_host_common vantor_host_os_fake)
