# The quick-mode control client is also tried against the stand-in kernel.
add_dependencies(${target} vantor-core)
# The key store is also tried against the host's real "bridge/secure".
target_link_libraries(${target} PRIVATE vantor_host_shell)
