target_link_libraries(${target} PRIVATE vantor_host_shell vantor_host_os_fake OpenSSL::Crypto)
add_dependencies(${target} vantor)
