target_link_libraries(${target} PRIVATE vantor_host_sysproxy vantor_host_os_fake)
