target_link_libraries(${target} PRIVATE vantor_host_channel vantor_host_os_fake)
